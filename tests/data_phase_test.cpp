// SPDX-License-Identifier: MIT
// How the data phase groups its sends, seen through a packet socket pair (one send, one
// packet): the end-of-data mark leaves with the last block of a composed message, and a failed
// last block gives the connection up.
#include "support/library_helpers.h"

#include "core/msglog.h"
#include "smtp/smtp_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vellum::test;

namespace {

// The far end of a packet socket pair, so every send of the session arrives as one packet. It
// answers DATA with 354 and the end of data with 250, and records the packets.
class PacketPeer {
  public:
    PacketPeer() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) throw std::runtime_error("pair");
        m_session = pair[0];
        m_peer = pair[1];
        m_thread = std::thread([this] { Serve(); });
    }
    ~PacketPeer() {
        ::shutdown(m_peer, SHUT_RDWR);
        m_thread.join();
        ::close(m_peer);
    }
    PacketPeer(const PacketPeer&) = delete;
    PacketPeer& operator=(const PacketPeer&) = delete;

    // The session's end; the session closes it.
    int SessionEnd() const { return m_session; }
    std::vector<std::string> Packets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }

  private:
    void Serve() {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            ssize_t n = ::recv(m_peer, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            std::string packet(buffer.data(), static_cast<std::size_t>(n));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_packets.push_back(packet);
            }
            const char* answer = packet == "DATA\r\n"            ? "354 go\r\n"
                                 : packet.ends_with("\r\n.\r\n") ? "250 queued\r\n"
                                 : packet.starts_with("MAIL") || packet.starts_with("RCPT")
                                     ? "250 ok\r\n"
                                     : nullptr;
            if (answer != nullptr) ::send(m_peer, answer, std::strlen(answer), MSG_NOSIGNAL);
        }
    }

    int m_session = -1;
    int m_peer = -1;
    std::mutex m_mutex;
    std::vector<std::string> m_packets;
    std::thread m_thread;
};

// A session on a given socket, ready for a mail.
struct PacketSession : vellum::CSmtp {
    explicit PacketSession(int socket) : CSmtp("", "jane", "client.example") {
        m_soc = socket;
        m_connected = 1;
        SetState(vellum::SessionState::Ready);
    }
    bool Gather(std::string_view text) { return SendData(text); }
    void OpenWithoutCommand() {
        SetState(vellum::SessionState::Data);
        m_data.Start();
    }
};

// A composed message ends with one send: its last block with the end-of-data mark. Each call of
// the caller-written way goes out before it returns, so there the mark is a send of its own (on
// TCP the system may join it with the last line in one segment).
TEST(DataPhase, EndOfDataMarkLeavesWithTheLastBlock) {
    {
        PacketPeer peer;
        PacketSession session(peer.SessionEnd());
        ASSERT_EQ(session.MailFrom(), 0) << LastMsg();
        ASSERT_EQ(session.MailTos("bob@x.org", 0), 0) << LastMsg();
        ASSERT_EQ(session.SendFinalMail("hello"), 0) << LastMsg();
        const std::vector<std::string> packets = peer.Packets();
        ASSERT_EQ(packets.size(), 4u);
        EXPECT_EQ(packets[2], "DATA\r\n");
        EXPECT_TRUE(packets[3].starts_with("MIME-Version: 1.0\r\n")) << packets[3];
        EXPECT_TRUE(packets[3].ends_with("\r\n\r\nhello\r\n.\r\n")) << packets[3];
    }
    {
        PacketPeer peer;
        PacketSession session(peer.SessionEnd());
        ASSERT_EQ(session.MailFrom(), 0) << LastMsg();
        ASSERT_EQ(session.MailTos("bob@x.org", 0), 0) << LastMsg();
        ASSERT_EQ(session.OpenData(), 0) << LastMsg();
        ASSERT_EQ(session.SendLine("line"), 0) << LastMsg();
        ASSERT_EQ(session.CloseData(), 0) << LastMsg();
        EXPECT_EQ(peer.Packets(), (std::vector<std::string>{"MAIL FROM: <jane@client.example>\r\n",
                                                            "RCPT TO: <bob@x.org>\r\n", "DATA\r\n",
                                                            "line", "\r\n.\r\n"}));
    }
}

// When the send of the last block with the mark fails, the mail fails as on any failed send of
// its text: E2306, the connection given up, no reply waited for.
TEST(DataPhase, FailedLastBlockGivesUpTheConnection) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    PacketSession session(pair[0]);
    session.OpenWithoutCommand();
    ASSERT_TRUE(session.Gather("the whole text"));
    ::close(pair[1]);
    vellum::MsgLog().ClearLastMsg();
    EXPECT_EQ(session.CloseData(), -1);
    EXPECT_EQ(LastMsg().substr(0, 22), "E2306 Error on socket:");
    EXPECT_FALSE(session.IsConnected());
    vellum::MsgLog().ClearLastMsg();
}

} // namespace
