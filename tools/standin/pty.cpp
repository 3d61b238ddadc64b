// SPDX-License-Identifier: MIT
#include "pty.h"

#include "say.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace lmx::standin {

Pty::Pty(Pty&& other) noexcept
    : m_master(std::exchange(other.m_master, -1))
    , m_slave(std::exchange(other.m_slave, -1))
    , m_device(std::move(other.m_device)) {}

Pty& Pty::operator=(Pty&& other) noexcept {
    if (this != &other) {
        close();
        m_master = std::exchange(other.m_master, -1);
        m_slave = std::exchange(other.m_slave, -1);
        m_device = std::move(other.m_device);
    }
    return *this;
}

void Pty::close() {
    for (int* fd : {&m_slave, &m_master}) {
        if (*fd >= 0) {
            ::close(*fd);
        }
        *fd = -1;
    }
}

std::optional<Pty> Pty::open() {
    Pty pty;
    pty.m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.m_master < 0 || grantpt(pty.m_master) != 0 || unlockpt(pty.m_master) != 0) {
        complain(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
        return std::nullopt;
    }
    std::array<char, 128> name{};
    if (ptsname_r(pty.m_master, name.data(), name.size()) != 0) {
        complain(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
        return std::nullopt;
    }
    pty.m_device = name.data();
    pty.m_slave = ::open(pty.m_device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (pty.m_slave < 0 || tcgetattr(pty.m_slave, &raw) != 0) {
        complain("cannot open " + pty.m_device + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // Raw, so that CR and LF pass unchanged and nothing is echoed back to us.
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    if (tcsetattr(pty.m_slave, TCSANOW, &raw) != 0) {
        complain("cannot set raw mode on " + pty.m_device + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const int flags = fcntl(pty.m_master, F_GETFL);
    fcntl(pty.m_master, F_SETFL, flags | O_NONBLOCK);
    return pty;
}

bool placeLink(const std::string& link, const std::string& device) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::symlink_status(link, ec);
    if (!ec && fs::exists(status) && !fs::is_symlink(status)) {
        complain(link + " exists and is not a symbolic link; not replacing it");
        return false;
    }
    const std::string temporary = link + ".new";
    fs::remove(temporary, ec);
    fs::create_symlink(device, temporary, ec);
    if (!ec) {
        fs::rename(temporary, link, ec);
    }
    if (ec) {
        complain("cannot make the link " + link + ": " + ec.message());
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

void removeLink(const std::string& link) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link, ec))) {
        fs::remove(link, ec);
    }
}

} // namespace lmx::standin
