// SPDX-License-Identifier: MIT
// The start-up and memory baseline: the least a Qt Widgets program can show,
// one window holding one button, built with the same compiler and flags as the
// panel.

#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(200, 80);
    QPushButton button(QStringLiteral("Button"), &window);
    button.setGeometry(50, 25, 100, 30);
    window.show();
    return app.exec();
}
