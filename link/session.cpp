// SPDX-License-Identifier: MIT
#include "link/session.h"

#include "link/portmap.h"
#include "link/portwatcher.h"
#include "link/seriallink.h"

#include <utility>

namespace lmx {

Session::Session(QObject* parent)
    : Session(Options{}, parent) {}

Session::Session(Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_link(new SerialLink(this))
    , m_watcher(new PortWatcher(m_link, this)) {
    connect(m_link, &SerialLink::notified, this, &Session::onNotified);
    connect(m_link, &SerialLink::lost, this, &Session::onLost);
    connect(m_link, &SerialLink::drained, this, &Session::drained);
    connect(m_watcher, &PortWatcher::reopened, this, &Session::onReopened);
    connect(m_watcher, &PortWatcher::failed, this, &Session::onReopenFailed);
}

Session::~Session() = default;

std::expected<void, OpenError> Session::open(int n) {
    m_watcher->stop();
    std::expected<void, OpenError> result = m_link->open(n);
    const QString device = result ? m_link->deviceName() : QString();
    return chosen(std::move(result), device);
}

std::expected<void, OpenError> Session::openPath(const QString& path) {
    m_watcher->stop();
    const QString device = absoluteDevicePath(path);
    return chosen(m_link->openPath(device), device);
}

// A port chosen by the caller: another module, perhaps, so what was sent to
// the last one says nothing about it.
std::expected<void, OpenError> Session::chosen(std::expected<void, OpenError> result,
                                               const QString& device) {
    if (!result) {
        emit openRefused(device, result.error().message);
        return result;
    }
    m_held.fill(std::nullopt);
    if (m_options.discardWaitingOnOpen) {
        m_link->discardReceived();
    }
    emit opened(m_link->deviceName());
    return result;
}

void Session::close() {
    m_watcher->stop();
    if (m_link->close()) {
        emit closed();
    }
}

void Session::stopWaiting() {
    m_watcher->stop();
}

bool Session::send(Command command, std::string_view text) {
    const QByteArray line = QByteArray::fromStdString(commandLine(command, text));
    if (!m_link->send(line)) {
        return false;
    }
    if (const auto slot = registerIndex(command)) {
        m_held[*slot] = std::string(text);
    }
    emit sent(line);
    return true;
}

bool Session::send(const CommandText& command) {
    return send(command.command, command.text);
}

LinkBacklog Session::backlog() {
    return m_link->backlog();
}

void Session::setReceiveThreshold(int characters) {
    m_link->setReceiveThreshold(characters);
}

void Session::deliverWaiting() {
    take();
}

bool Session::isOpen() const {
    return m_link->isOpen();
}

bool Session::isWaiting() const {
    return m_watcher->isWaiting();
}

int Session::portNumber() const {
    return m_link->portNumber();
}

QString Session::deviceName() const {
    return m_link->deviceName();
}

const DeviceInfo& Session::deviceInfo() const {
    return m_link->deviceInfo();
}

std::optional<std::string> Session::held(Command command) const {
    const auto slot = registerIndex(command);
    return slot ? m_held[*slot] : std::nullopt;
}

// Called from inside QSerialPort's readyRead: the reading and the observers
// wait for the next pass of the event loop, and one pass takes everything
// that came meanwhile.
void Session::onNotified() {
    if (m_takeQueued) {
        return;
    }
    m_takeQueued = true;
    QMetaObject::invokeMethod(this, &Session::take, Qt::QueuedConnection);
}

void Session::take() {
    m_takeQueued = false;
    const QByteArray bytes = m_link->readAll().toLatin1();
    if (!bytes.isEmpty()) {
        emit received(bytes);
    }
}

// The link reports a loss from a pass of its own, not from a port signal.
// What the module said before it went is its answer, and comes first.
void Session::onLost(const QString& message) {
    take();
    if (m_options.waitForReturn) {
        m_watcher->start(m_link->portNumber(), m_link->deviceInfo());
    }
    emit lost(message + QLatin1Char(' ') + m_options.lossAdvice);
}

void Session::onReopened(const QString& path) {
    if (m_options.discardWaitingOnOpen) {
        m_link->discardReceived();
    }
    emit opened(path);
    emit back(path);
}

void Session::onReopenFailed(const QString& message) {
    emit openRefused(m_watcher->device().path, message);
}

} // namespace lmx
