// SPDX-License-Identifier: MIT
#include "reader.h"

#include "entry.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace lmx {

std::vector<std::string> logDayFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return names;
    }
    while (const dirent* item = ::readdir(dir)) {
        if (dayOfLogFile(item->d_name)) {
            names.emplace_back(item->d_name);
        }
    }
    ::closedir(dir);
    // The names are dates with fixed widths: their order is the days' order.
    std::ranges::sort(names);
    return names;
}

LogReader::LogReader(std::string folder, std::string firstDay)
    : m_folder(std::move(folder)) {
    if (!firstDay.empty()) {
        // Sorts before the first day's file, after every earlier one.
        m_file = firstDay + ".";
    }
}

std::vector<std::string> LogReader::read() {
    std::vector<std::string> lines;
    if (!m_file.empty() && m_file.ends_with(".log")) {
        readFile(lines);
    }
    for (const std::string& name : logDayFiles(m_folder)) {
        if (name <= m_file) {
            continue;
        }
        // A newer day: what was left of the one before is all there will be.
        if (!m_partial.empty()) {
            lines.push_back(std::move(m_partial));
            m_partial.clear();
        }
        m_file = name;
        m_offset = 0;
        readFile(lines);
    }
    return lines;
}

std::vector<std::string> LogReader::readToEnd() {
    std::vector<std::string> lines = read();
    if (!m_partial.empty()) {
        lines.push_back(std::move(m_partial));
        m_partial.clear();
    }
    return lines;
}

void LogReader::readFile(std::vector<std::string>& lines) {
    const std::string path = m_folder + "/" + m_file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, m_offset);
        if (got <= 0) {
            break;
        }
        m_offset += got;
        std::string_view bytes(buffer, std::size_t(got));
        for (std::size_t end; (end = bytes.find('\n')) != std::string_view::npos;) {
            m_partial.append(bytes.substr(0, end));
            lines.push_back(std::move(m_partial));
            m_partial.clear();
            bytes.remove_prefix(end + 1);
        }
        m_partial.append(bytes);
    }
    ::close(fd);
}

} // namespace lmx
