// The scripted fake server: one listening socket on 127.0.0.1 and a thread that plays each
// connection's script in turn, recording the client's bytes as they arrive.
#include "support/fake_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vellum::test {

FakeServer::FakeServer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) throw std::runtime_error("fake server: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0)
        throw std::runtime_error("fake server: bind/listen failed");
    socklen_t len = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &len);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
}

FakeServer& FakeServer::Add(Step step) {
    std::lock_guard lock(m_mutex);
    if (m_started) throw std::logic_error("fake server: script changed after a client connected");
    m_scripts.back().push_back(std::move(step));
    return *this;
}

FakeServer& FakeServer::Send(std::string bytes) {
    return Add({Step::kSend, std::move(bytes)});
}
FakeServer& FakeServer::SendRepeated(std::string bytes, std::size_t times) {
    return Add({Step::kSend, std::move(bytes), {}, {}, times});
}
FakeServer& FakeServer::ReadLine() {
    return Add({Step::kReadLine, {}});
}
FakeServer& FakeServer::Reply(std::string bytes) {
    return ReadLine().Send(std::move(bytes));
}
FakeServer& FakeServer::ReadUntil(std::string marker) {
    return Add({Step::kReadUntil, std::move(marker)});
}
FakeServer& FakeServer::Pause(std::chrono::milliseconds duration) {
    return Add({Step::kPause, {}, duration});
}
FakeServer& FakeServer::Close() {
    return Add({Step::kClose, {}});
}
FakeServer& FakeServer::EndOutput() {
    return Add({Step::kEndOutput, {}});
}
FakeServer& FakeServer::Reset() {
    return Add({Step::kReset, {}});
}
FakeServer& FakeServer::Silence() {
    return Add({Step::kSilence, {}});
}
FakeServer& FakeServer::Do(std::function<void()> action) {
    return Add({Step::kDo, {}, {}, std::move(action)});
}
FakeServer& FakeServer::NextConnection() {
    {
        std::lock_guard lock(m_mutex);
        m_scripts.emplace_back();
    }
    return *this;
}

std::string FakeServer::Received(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_connections.size() ? m_connections[index].received : std::string();
}

std::size_t FakeServer::Connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

bool FakeServer::WaitClosed(std::size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, limit, [&] { return index < m_connections.size() && m_connections[index].closed; });
}

bool FakeServer::Stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void FakeServer::Run() {
    for (std::size_t index = 0; !Stopping(); ++index) {
        pollfd p{m_listener, POLLIN, 0};
        while (!Stopping() && ::poll(&p, 1, 20) <= 0) {
        }
        if (Stopping()) return;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::vector<Step> steps;
        {
            std::lock_guard lock(m_mutex);
            m_started = true;
            m_connections.emplace_back();
            if (index < m_scripts.size()) steps = m_scripts[index];
        }
        Serve(client, index, steps);
        ::close(client);
        {
            std::lock_guard lock(m_mutex);
            m_connections[index].closed = true;
        }
        m_changed.notify_all();
    }
}

// Reads what the client has sent (waiting briefly); false when the client closed or we stop.
bool FakeServer::ReadMore(int client, std::size_t index) {
    pollfd p{client, POLLIN, 0};
    int r = ::poll(&p, 1, 20);
    if (r <= 0) return !Stopping();
    char chunk[65536];
    ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    {
        std::lock_guard lock(m_mutex);
        m_connections[index].received.append(chunk, static_cast<std::size_t>(n));
    }
    m_changed.notify_all();
    return true;
}

void FakeServer::Serve(int client, std::size_t index, const std::vector<Step>& steps) {
    std::size_t consumed = 0; // client bytes already matched by ReadLine / ReadUntil
    auto waitFor = [&](const std::string& marker) {
        for (;;) {
            std::string seen = Received(index);
            std::size_t at = seen.find(marker, consumed);
            if (at != std::string::npos) {
                consumed = at + marker.size();
                return true;
            }
            if (!ReadMore(client, index) || Stopping()) return false;
        }
    };
    for (const Step& step : steps) {
        if (Stopping()) return;
        switch (step.kind) {
        case Step::kSend:
            for (std::size_t time = 0; time < step.times; ++time) {
                std::size_t sent = 0;
                while (sent < step.bytes.size()) {
                    ssize_t n = ::send(client, step.bytes.data() + sent, step.bytes.size() - sent,
                                       MSG_NOSIGNAL);
                    if (n <= 0) return;
                    sent += static_cast<std::size_t>(n);
                }
            }
            break;
        case Step::kReadLine:
            if (!waitFor("\r\n")) return;
            break;
        case Step::kReadUntil:
            if (!waitFor(step.bytes)) return;
            break;
        case Step::kPause: {
            auto until = std::chrono::steady_clock::now() + step.duration;
            while (!Stopping() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            break;
        }
        case Step::kClose:
            return;
        case Step::kEndOutput:
            ::shutdown(client, SHUT_WR);
            break;
        case Step::kReset: {
            linger abort{1, 0}; // closing with a zero linger time sends a reset
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        case Step::kSilence:
            while (ReadMore(client, index) && !Stopping()) {
            }
            return;
        case Step::kDo:
            step.action();
            break;
        }
    }
    while (ReadMore(client, index) && !Stopping()) {
    }
}

} // namespace vellum::test
