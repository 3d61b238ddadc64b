#pragma once

// The link to the synthesizer module: one numbered serial port with fixed line
// settings, the command lines the module takes, and the text it sends back.
//
// Data flow: the panel calls open(n) once, then send() with a commandLine();
// each line goes out in one non-blocking write. QSerialPort reports arrivals
// on the window's thread; the link turns them into notified(), and the panel
// calls readAll(). Any failure of an open port (a write error, the device
// pulled, the far end hung up) closes the port on the next pass of the event
// loop and is reported once through lost(); the link stays closed from then on.

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <expected>
#include <string_view>

namespace lmx {

struct LineSettings {
    qint32 baudRate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
};

// One command line: the letter, the register text if any, then CR LF.
[[nodiscard]] QByteArray commandLine(char letter, std::string_view payload = {});

class SerialLink : public QObject {
    Q_OBJECT

public:
    explicit SerialLink(QObject* parent = nullptr);
    ~SerialLink() override;

    // Notifications are due once at least this many characters wait.
    void setReceiveThreshold(int characters);
    [[nodiscard]] int receiveThreshold() const;

    // The device port n stands for: the path in LMX23X6_COM<n> when that is
    // set, otherwise the n-th port the machine reports, sorted by device path
    // and counted from 1. The error lists the ports that do exist.
    [[nodiscard]] static std::expected<QString, QString> deviceFor(int n);

    // Opens port n (n > 0) with the fixed line settings. The error names the
    // port number, the device and the reason, and says what to do about it.
    [[nodiscard]] std::expected<void, QString> open(int n);
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] int portNumber() const;
    [[nodiscard]] QString deviceName() const;

    // Writes the whole line at once and returns without waiting. False when
    // the link is not open or the write failed (then lost() follows).
    bool send(const QByteArray& line);

    // Every character waiting, one per byte (Latin-1); empty when none waits.
    [[nodiscard]] QString readAll();

Q_SIGNALS:
    // The receive notification: something arrived on the port.
    void notified();
    // The open port failed and was closed; the message names the port, the
    // device, the reason and the command line that did not go out, if any.
    void lost(const QString& message);

private:
    // implementation details are the link's own
};

} // namespace lmx
