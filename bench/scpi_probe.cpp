// SPDX-License-Identifier: MIT
// The SCPI server's figures, taken from outside as a lab client sees them.
//
//     scpi_probe rtt PORT COUNT              *IDN? round trips on one connection
//     scpi_probe clients PORT CLIENTS COUNT  CLIENTS connections at once, each
//                                            sending COUNT *IDN? in turn
//     scpi_probe wire PORT FD COUNT          FREQ to its N line on the module's
//                                            wire: FD is the pty's master, whose
//                                            other end the server holds
//
// Each prints one line of key=value fields, times in microseconds. A reply is
// read up to its LF before the next query goes, as PyVISA's query() does.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) {
            fail("write");
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until the text so far ends with `end`; returns what was read.
std::string readUntil(int fd, std::string_view end) {
    std::string got;
    char buffer[256];
    while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 5000) != 1) {
            std::fprintf(stderr, "scpi_probe: nothing for 5 s after %zu bytes: %s\n", got.size(),
                         got.c_str());
            std::exit(1);
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            fail("read");
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(double(values.size()) * fraction));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

std::vector<double> roundTrips(int fd, int count) {
    std::vector<double> took;
    took.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        writeAll(fd, "*IDN?\n");
        readUntil(fd, "\n");
        took.push_back(micros(Clock::now() - start));
    }
    return took;
}

void printFigures(const std::vector<double>& took) {
    std::printf("p50_us=%.1f p99_us=%.1f max_us=%.1f", percentile(took, 0.5),
                percentile(took, 0.99), *std::max_element(took.begin(), took.end()));
}

int rtt(int port, int count) {
    const int fd = connectTo(port);
    roundTrips(fd, 50); // uncounted: the first answers warm the caches
    printFigures(roundTrips(fd, count));
    std::printf("\n");
    ::close(fd);
    return 0;
}

int clients(int port, int clientCount, int count) {
    std::vector<int> fds;
    for (int i = 0; i < clientCount; ++i) {
        fds.push_back(connectTo(port));
    }
    std::vector<std::vector<double>> took(static_cast<std::size_t>(clientCount));
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < clientCount; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            took[std::size_t(i)] = roundTrips(fds[std::size_t(i)], count);
        });
    }
    while (ready < clientCount) {
        std::this_thread::yield();
    }
    const auto start = Clock::now();
    go = true;
    for (std::thread& t : threads) {
        t.join();
    }
    const double total = micros(Clock::now() - start);
    std::vector<double> all;
    for (const auto& one : took) {
        all.insert(all.end(), one.begin(), one.end());
    }
    std::printf("total_ms=%.1f ", total / 1000);
    printFigures(all);
    std::printf("\n");
    for (const int fd : fds) {
        ::close(fd);
    }
    return 0;
}

// Alternates the output between 1000 and 1000.25 MHz at 250 kHz, so that
// each command changes N alone, and times the command to its N line's LF.
int wire(int port, int master, int count) {
    const int fd = connectTo(port);
    writeAll(fd, "ROSC:EXT:FREQ 10MHZ;:PLL:COMP 250KHZ;:FREQ 1000MHZ\n");
    readUntil(master, "F00020\r\n");
    std::vector<double> took;
    for (int i = 0; i < count + 20; ++i) {
        const bool up = i % 2 == 0;
        const auto start = Clock::now();
        writeAll(fd, up ? "FREQ 1000.25MHZ\n" : "FREQ 1000MHZ\n");
        const std::string line = readUntil(master, "\r\n");
        const auto end = Clock::now();
        if (line != (up ? "N40FA1\r\n" : "N40FA0\r\n")) {
            std::fprintf(stderr, "scpi_probe: unexpected line on the wire: %s\n", line.c_str());
            return 1;
        }
        if (i >= 20) { // the first ones are uncounted
            took.push_back(micros(end - start));
        }
        // A step every 10 ms, as the panel's clicks are timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    printFigures(took);
    std::printf("\n");
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "rtt" && argc == 4) {
        return rtt(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    if (mode == "clients" && argc == 5) {
        return clients(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (mode == "wire" && argc == 5) {
        return wire(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    std::fprintf(stderr, "usage: scpi_probe rtt PORT COUNT | clients PORT CLIENTS COUNT | "
                         "wire PORT FD COUNT\n");
    return 64;
}
