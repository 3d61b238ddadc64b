// SPDX-License-Identifier: MIT
#include "writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lmx {

namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// mkdir -p, the folders it makes private as XDG asks.
bool makeFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (at == std::string::npos) {
            return true;
        }
    }
}

} // namespace

bool logWanted() {
    const char* setting = std::getenv("LMX23X6_LOG");
    return !setting || std::strcmp(setting, "off") != 0;
}

std::expected<std::string, std::string> logFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        return std::string(state) + "/lmx23x6/log";
    }
    const std::string home = homeFolder();
    if (home.empty()) {
        return std::unexpected(std::string("the session log has no folder: neither HOME nor "
                                           "XDG_STATE_HOME is an absolute path; set one, or "
                                           "set LMX23X6_LOG=off"));
    }
    return home + "/.local/state/lmx23x6/log";
}

void pruneLogFolder(const std::string& folder, std::chrono::sys_days today, int keepDays) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (const dirent* item = ::readdir(dir)) {
        const auto day = dayOfLogFile(item->d_name);
        if (day && *day < today - std::chrono::days(keepDays)) {
            ::unlinkat(::dirfd(dir), item->d_name, 0);
        }
    }
    ::closedir(dir);
}

LogWriter::LogWriter(std::string folder, std::string program, Report report, Clock clock, Sink sink)
    : m_folder(std::move(folder))
    , m_program(std::move(program))
    , m_pid(::getpid())
    , m_report(std::move(report))
    , m_clock(std::move(clock))
    , m_sink(sink ? std::move(sink) : Sink([](int fd, const char* bytes, std::size_t size) {
        return ::write(fd, bytes, size);
    })) {
    makeFolders(m_folder);
    const auto now = std::chrono::floor<std::chrono::seconds>(m_clock());
    // The local day, as the files are named.
    if (const auto today = dayOfLogFile(logDay(now) + ".log")) {
        pruneLogFolder(m_folder, *today);
    }
}

LogWriter::~LogWriter() {
    flush();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void LogWriter::add(std::string_view device, LogMark mark, std::string_view text) {
    m_clockText.set(m_clock());
    if (m_batch.empty()) {
        m_batchDay = m_clockText.day();
    }
    if (device != m_headDevice || m_head.empty()) {
        m_headDevice = device;
        m_head = entryHead(m_program, m_pid, device);
    }
    do {
        const std::string_view piece = text.substr(0, kLogTextLimit);
        appendEntry(m_batch, m_clockText.time(), m_head, mark, piece);
        text.remove_prefix(piece.size());
    } while (!text.empty());
}

void LogWriter::flush() {
    if (m_batch.empty()) {
        return;
    }
    if (!openDay(m_batchDay)) {
        m_lost += entriesFrom(0);
        m_batch.clear();
        return;
    }
    std::size_t offset = 0;
    if (m_fragment && !endsLine()) {
        // Ends the cut entry left in the file; it reads as a bad line, and
        // the entries after it as themselves.
        m_batch.insert(0, 1, '\n');
        offset = 1;
    }
    const ssize_t written = m_sink(m_fd, m_batch.data(), m_batch.size());
    if (written == ssize_t(m_batch.size())) {
        m_fragment = false;
        if (m_lost > 0) {
            if (m_report) {
                m_report("the session log can be written again; " + std::to_string(m_lost) +
                         (m_lost == 1 ? " entry was" : " entries were") +
                         " lost while it could not be written");
            }
            m_lost = 0;
            m_reported = false;
        }
    } else {
        const int error = written < 0 ? errno : ENOSPC;
        const std::size_t taken = written > 0 ? std::size_t(written) : 0;
        // The whole entries that went; the rest is lost.
        const std::size_t lastEnd = taken == 0 ? std::string::npos : m_batch.rfind('\n', taken - 1);
        const std::size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
        if (taken > whole) {
            m_fragment = !cutBack(taken, whole);
        } else if (taken > 0) {
            m_fragment = false;
        }
        m_lost += entriesFrom(std::max(whole, offset));
        // A short write is a full disk that took what fitted.
        failed(m_folder + "/" + m_day + ".log", error);
    }
    m_batch.clear();
}

bool LogWriter::cutBack(std::size_t written, std::size_t whole) {
    // Only when nobody has written after it: the file then ends with the cut.
    const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
    struct stat st {};
    if (end < 0 || ::fstat(m_fd, &st) != 0 || st.st_size != end) {
        return false;
    }
    return ::ftruncate(m_fd, end - off_t(written - whole)) == 0;
}

bool LogWriter::endsLine() const {
    struct stat st {};
    char last = '\n';
    return ::fstat(m_fd, &st) == 0 &&
           (st.st_size == 0 || (::pread(m_fd, &last, 1, st.st_size - 1) == 1 && last == '\n'));
}

std::int64_t LogWriter::entriesFrom(std::size_t from) const {
    std::int64_t count = 0;
    for (std::size_t i = from; i < m_batch.size(); ++i) {
        count += m_batch[i] == '\n' ? 1 : 0;
    }
    return count;
}

void LogWriter::write(std::string_view device, LogMark mark, std::string_view text) {
    add(device, mark, text);
    flush();
}

bool LogWriter::openDay(const std::string& day) {
    if (m_fd >= 0 && day == m_day) {
        return true;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_day = day;
    const std::string path = m_folder + "/" + day + ".log";
    m_fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0 && errno == ENOENT && makeFolders(m_folder)) {
        // The folder was removed while the program ran.
        m_fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (m_fd < 0) {
        failed(path, errno);
        return false;
    }
    return true;
}

void LogWriter::failed(const std::string& path, int error) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    if (m_report) {
        m_report("the session log cannot be written to " + path + ": " + std::strerror(error) +
                 "; carrying on without it (free some space or make the folder writable, or "
                 "set LMX23X6_LOG=off)");
    }
}

} // namespace lmx
