// SPDX-License-Identifier: MIT
// The SCPI server's figures, taken from outside as a lab client sees them.
//
//     scpi_probe rtt PORT COUNT              *IDN? round trips on one connection
//     scpi_probe clients PORT CLIENTS COUNT  CLIENTS connections at once, each
//                                            sending COUNT *IDN? in turn
//     scpi_probe vxi11 PORT COUNT            *IDN? round trips over VXI-11's core
//                                            channel on PORT: device_write, then
//                                            device_read, through libtirpc
//     scpi_probe wire PORT FD COUNT          FREQ to its N line on the module's
//                                            wire: FD is the pty's master, whose
//                                            other end the server holds
//
// Each prints one line of key=value fields, times in microseconds. A reply is
// read up to its LF before the next query goes, as PyVISA's query() does.

#include "scpi/vxi11_rpc.h"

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

// One VXI-11 query: the write with END, then the read to END.
double vxi11Query(CLIENT* client, Device_Link lid) {
    const timeval timeout{5, 0};
    char text[] = "*IDN?";
    Device_WriteParms write{};
    write.lid = lid;
    write.io_timeout = 5000;
    write.flags = 0x08; // END
    write.data.data_len = sizeof text - 1;
    write.data.data_val = text;
    Device_ReadParms read{};
    read.lid = lid;
    read.requestSize = 1024;
    read.io_timeout = 5000;
    const auto start = Clock::now();
    Device_WriteResp written{};
    if (clnt_call(client, device_write, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms),
                  reinterpret_cast<char*>(&write),
                  reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp),
                  reinterpret_cast<char*>(&written), timeout) != RPC_SUCCESS ||
        written.error != 0) {
        std::fprintf(stderr, "scpi_probe: device_write failed\n");
        std::exit(1);
    }
    Device_ReadResp answer{};
    if (clnt_call(client, device_read, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms),
                  reinterpret_cast<char*>(&read), reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp),
                  reinterpret_cast<char*>(&answer), timeout) != RPC_SUCCESS ||
        answer.error != 0 || (answer.reason & 0x04) == 0) {
        std::fprintf(stderr, "scpi_probe: device_read failed\n");
        std::exit(1);
    }
    const double took = micros(Clock::now() - start);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&answer));
    return took;
}

int vxi11(int port, int count) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    CLIENT* client = clnttcp_create(&address, DEVICE_CORE, DEVICE_CORE_VERSION, &sock, 0, 0);
    if (client == nullptr) {
        std::fprintf(stderr, "scpi_probe: %s\n", clnt_spcreateerror("VXI-11"));
        return 1;
    }
    char device[] = "inst0";
    Create_LinkParms parms{};
    parms.device = device;
    Create_LinkResp link{};
    const timeval timeout{5, 0};
    if (clnt_call(client, create_link, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms),
                  reinterpret_cast<char*>(&parms), reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp),
                  reinterpret_cast<char*>(&link), timeout) != RPC_SUCCESS ||
        link.error != 0) {
        std::fprintf(stderr, "scpi_probe: create_link failed\n");
        return 1;
    }
    for (int i = 0; i < 50; ++i) {
        vxi11Query(client, link.lid); // uncounted, as for the raw socket
    }
    std::vector<double> took;
    for (int i = 0; i < count; ++i) {
        took.push_back(vxi11Query(client, link.lid));
    }
    printFigures(took);
    std::printf("\n");
    clnt_destroy(client);
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "vxi11" && argc == 4) {
        return vxi11(std::atoi(argv[2]), std::atoi(argv[3]));
    }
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
