// SPDX-License-Identifier: MIT
#include "scpi/announce.h"

#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/watch.h>
#include <sys/time.h>

// Avahi's poll interface over the Qt event loop. A watch or timeout may be
// freed from inside its own callback, so the notifiers and timers go with
// deleteLater and nothing touches them after the callback.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted{};
    AvahiWatchEvent happened{};
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* in = nullptr;
    QSocketNotifier* out = nullptr;
};

struct AvahiTimeout {
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace {

void fire(AvahiWatch* w, AvahiWatchEvent event) {
    w->happened = event;
    w->callback(w, w->fd, event, w->userdata);
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent event) {
    w->wanted = event;
    w->in->setEnabled((event & AVAHI_WATCH_IN) != 0);
    w->out->setEnabled((event & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
    auto* w = new AvahiWatch{.fd = fd, .callback = callback, .userdata = userdata};
    w->in = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->out = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(w->in, &QSocketNotifier::activated, w->in, [w] { fire(w, AVAHI_WATCH_IN); });
    QObject::connect(w->out, &QSocketNotifier::activated, w->out,
                     [w] { fire(w, AVAHI_WATCH_OUT); });
    watchUpdate(w, event);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) {
    return w->happened;
}

void watchFree(AvahiWatch* w) {
    w->in->setEnabled(false);
    w->out->setEnabled(false);
    w->in->disconnect();
    w->out->disconnect();
    w->in->deleteLater();
    w->out->deleteLater();
    delete w;
}

void timeoutUpdate(AvahiTimeout* t, const timeval* tv) {
    if (tv == nullptr) {
        t->timer->stop();
        return;
    }
    timeval now{};
    gettimeofday(&now, nullptr);
    const long long ms = (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000 +
                         (static_cast<long long>(tv->tv_usec) - now.tv_usec) / 1000;
    t->timer->start(static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000)));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* t = new AvahiTimeout{.timer = new QTimer, .callback = callback, .userdata = userdata};
    t->timer->setSingleShot(true);
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] { t->callback(t, t->userdata); });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout* t) {
    t->timer->stop();
    t->timer->disconnect();
    t->timer->deleteLater();
    delete t;
}

} // namespace

namespace lmx::scpi {

struct Announcer::State {
    AvahiPoll poll{nullptr,   watchNew,   watchUpdate,   watchGetEvents,
                   watchFree, timeoutNew, timeoutUpdate, timeoutFree};
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::function<void(const std::string&)> notice;
    std::string name;
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    quint16 rawPort = 0;
    quint16 vxi11Port = 0;

    void addServices(AvahiClient* c) {
        if (group == nullptr) {
            group = avahi_entry_group_new(c, &State::groupChanged, this);
            if (group == nullptr) {
                notice("not announced over mDNS: " +
                       std::string(avahi_strerror(avahi_client_errno(c))));
                return;
            }
        }
        int error = avahi_entry_group_add_service(group, interface, protocol, AvahiPublishFlags{},
                                                  name.c_str(), "_scpi-raw._tcp", nullptr, nullptr,
                                                  rawPort, nullptr);
        if (error == 0 && vxi11Port != 0) {
            error = avahi_entry_group_add_service(group, interface, protocol, AvahiPublishFlags{},
                                                  name.c_str(), "_vxi-11._tcp", nullptr, nullptr,
                                                  vxi11Port, nullptr);
        }
        if (error == AVAHI_ERR_COLLISION) {
            rename();
            avahi_entry_group_reset(group);
            addServices(c);
            return;
        }
        if (error == 0) {
            error = avahi_entry_group_commit(group);
        }
        if (error != 0) {
            notice("not announced over mDNS: " + std::string(avahi_strerror(error)));
        }
    }

    void rename() {
        char* other = avahi_alternative_service_name(name.c_str());
        notice("the mDNS name \"" + name + "\" is taken; announcing as \"" + other + "\"");
        name = other;
        avahi_free(other);
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<State*>(data);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            self->notice("announced over mDNS as \"" + self->name + "\" (_scpi-raw._tcp" +
                         (self->vxi11Port != 0 ? ", _vxi-11._tcp)" : ")"));
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            self->rename();
            avahi_entry_group_reset(g);
            self->addServices(avahi_entry_group_get_client(g));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            self->notice(
                "not announced over mDNS: " +
                std::string(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g)))));
        }
    }

    static void clientChanged(AvahiClient* c, AvahiClientState state, void* data) {
        auto* self = static_cast<State*>(data);
        if (state == AVAHI_CLIENT_S_RUNNING) {
            self->addServices(c);
        } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            // The host's own name is being settled: announce again once it is.
            if (self->group != nullptr) {
                avahi_entry_group_reset(self->group);
            }
        } else if (state == AVAHI_CLIENT_FAILURE) {
            self->notice("mDNS announcement ended: " +
                         std::string(avahi_strerror(avahi_client_errno(c))));
        }
    }
};

Announcer::Announcer(std::function<void(const std::string&)> notice)
    : m_state(std::make_unique<State>()) {
    m_state->notice = std::move(notice);
}

Announcer::~Announcer() {
    if (m_state->client != nullptr) {
        avahi_client_free(m_state->client); // frees the group, which withdraws it
    }
}

void Announcer::announce(const std::string& name, const QHostAddress& address, quint16 rawPort,
                         quint16 vxi11Port) {
    if (address.isLoopback()) {
        return; // nobody else could reach it: nothing to announce
    }
    State& s = *m_state;
    // A DNS-SD name is at most 63 bytes.
    s.name = name.substr(0, 63);
    s.rawPort = rawPort;
    s.vxi11Port = vxi11Port;
    if (address != QHostAddress(QHostAddress::AnyIPv4) &&
        address != QHostAddress(QHostAddress::AnyIPv6) && address != QHostAddress::Any) {
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry& entry : i.addressEntries()) {
                if (entry.ip().isEqual(address)) {
                    s.interface = i.index();
                }
            }
        }
        s.protocol = address.protocol() == QAbstractSocket::IPv6Protocol ? AVAHI_PROTO_INET6
                                                                         : AVAHI_PROTO_INET;
    }
    int error = 0;
    s.client = avahi_client_new(&s.poll, AvahiClientFlags{}, &State::clientChanged, &s, &error);
    if (s.client == nullptr) {
        s.notice("not announced over mDNS: " + std::string(avahi_strerror(error)) +
                 (error == AVAHI_ERR_NO_DAEMON ? " (Debian's avahi-daemon brings it)" : ""));
    }
}

} // namespace lmx::scpi
