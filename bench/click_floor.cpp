// SPDX-License-Identifier: MIT
// The click-to-wire floor of the toolkit: a window the size of the panel with
// one plain button where "Set N" sits, which writes the N command line
// straight to the device of port 1 when clicked. Whatever the panel takes
// beyond this is its own; what this takes is X, Qt and the machine.

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const char* device = std::getenv("LMX23X6_COM1");
    const int fd = device ? ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (fd < 0) {
        return 1;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("Click floor"));
    // The panel's client area and its "Set N" button, from twips at 15 a pixel.
    window.setGeometry(431, 294, 334, 469);
    QPushButton button(QStringLiteral("Set N"), &window);
    button.setGeometry(184, 112, 49, 17);
    QObject::connect(&button, &QPushButton::clicked, &button, [fd] {
        static constexpr char kLine[] = "N40FA0\r\n";
        if (::write(fd, kLine, sizeof kLine - 1) != sizeof kLine - 1) {
            std::abort();
        }
    });
    window.show();
    return app.exec();
}
