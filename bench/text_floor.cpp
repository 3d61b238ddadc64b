// SPDX-License-Identifier: MIT
// The bulk-reply floor of the toolkit: the same replies, already turned into
// lines, inserted straight into a bare QPlainTextEdit of the reply box's size
// in 4 KiB pieces at the end of its document, scrolled to the end after each,
// with the event loop run between pieces. No port, no panel: how the time
// grows with the size here is Qt's text document's own.
//
//   text_floor SIZE_BYTES        prints "bytes=… ms=… rss_before_kib=… rss_kib=…"
//
// rss_kib: the process's resident memory once all of it is in the box;
// rss_before_kib: the same with the box shown and the replies made, before the
// first piece.

#include "replies.h"
#include "rss.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: text_floor SIZE_BYTES\n");
        return 2;
    }
    const std::string text = bench::shown(bench::replies(std::strtoul(argv[1], nullptr, 10)));
    QPlainTextEdit box;
    box.setUndoRedoEnabled(false);
    box.resize(209, 177);
    box.show();
    app.processEvents();

    constexpr std::size_t kPiece = 4096;
    const long rssBefore = bench::selfRssKiB();
    QElapsedTimer timer;
    timer.start();
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        QTextCursor end(box.document());
        end.movePosition(QTextCursor::End);
        end.insertText(
            QString::fromLatin1(text.data() + at, qsizetype(std::min(kPiece, text.size() - at))));
        box.verticalScrollBar()->setValue(box.verticalScrollBar()->maximum());
        app.processEvents();
    }
    const long long ms = timer.elapsed();
    std::printf("bytes=%zu ms=%lld rss_before_kib=%ld rss_kib=%ld\n", text.size(), ms, rssBefore,
                bench::selfRssKiB());
    return 0;
}
