// SPDX-License-Identifier: MIT
// The round-trip floor for the SCPI server: a Qt TCP server written the way
// lmx23x6ctl serve is (QTcpServer, low-delay sockets, readyRead, lines split
// on LF), which answers every line with a fixed identity at once. Whatever
// serve takes beyond this is its own parsing and instrument.
//
//     echo_floor        prints "port N" on stdout, serves until killed

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "echo_floor: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto pending = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, pending] {
                pending->append(socket->readAll());
                qsizetype end;
                while ((end = pending->indexOf('\n')) >= 0) {
                    pending->remove(0, end + 1);
                    socket->write("lmx23x6,ANY,0,floor\n");
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    std::printf("port %d\n", int(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
