// SPDX-License-Identifier: MIT
#include "reader.h"

#include "entry.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
    : m_folder(std::move(folder))
    // Sorts before the first day's file, after every earlier one.
    , m_firstDay(firstDay.empty() ? std::string() : firstDay + ".") {}

std::vector<std::string> LogReader::read() {
    std::vector<std::string> lines;
    std::size_t budget = kLogReadChunk;
    for (const std::string& name : logDayFiles(m_folder)) {
        if (name <= m_firstDay) {
            continue;
        }
        auto place = m_places.find(name);
        if (place == m_places.end()) {
            // A newer day: what was left of the one before is all there will
            // probably be of it; more of it, if written, comes as a line of
            // its own.
            if (!m_places.empty()) {
                endLine(std::prev(m_places.end())->second, lines);
            }
            place = m_places.emplace(name, Place{}).first;
        }
        if (!readFile(name, place->second, lines, budget)) {
            break;
        }
    }
    return lines;
}

std::vector<std::string> LogReader::rest() {
    std::vector<std::string> lines;
    if (!m_places.empty()) {
        endLine(std::prev(m_places.end())->second, lines);
    }
    return lines;
}

std::vector<std::string> LogReader::readToEnd() {
    std::vector<std::string> lines;
    for (std::vector<std::string> more; !(more = read()).empty();) {
        lines.insert(lines.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    }
    for (std::string& line : rest()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

void LogReader::endLine(Place& place, std::vector<std::string>& lines) {
    if (!place.partial.empty()) {
        lines.push_back(std::move(place.partial));
        place.partial.clear();
    }
}

bool LogReader::readFile(const std::string& name, Place& place, std::vector<std::string>& lines,
                         std::size_t& budget) {
    const std::string path = m_folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return true;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;
    }
    // Truncated, or another file under the name: its start is new.
    if (st.st_size < place.offset || (place.inode != 0 && st.st_ino != place.inode)) {
        place.offset = 0;
        place.partial.clear();
    }
    place.inode = st.st_ino;
    char buffer[65536];
    while (budget > 0) {
        const ssize_t got = ::pread(fd, buffer, std::min(sizeof buffer, budget), place.offset);
        if (got <= 0) {
            break;
        }
        place.offset += got;
        budget -= std::size_t(got);
        std::string_view bytes(buffer, std::size_t(got));
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::size_t room = kLogLongestLine - place.partial.size();
            if (end == std::string_view::npos || end > room) {
                // No entry is this long: the line is cut where the bound
                // falls, and each piece shows as what it is, no entry.
                const std::size_t take = std::min(bytes.size(), room);
                place.partial.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                if (place.partial.size() >= kLogLongestLine) {
                    endLine(place, lines);
                }
                continue;
            }
            place.partial.append(bytes.substr(0, end));
            lines.push_back(std::move(place.partial));
            place.partial.clear();
            bytes.remove_prefix(end + 1);
        }
    }
    ::close(fd);
    return budget > 0;
}

} // namespace lmx
