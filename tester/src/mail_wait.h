// SPDX-License-Identifier: MIT
// The wait of a mail command on the network: what it waits for, how far a transfer has come, and
// the way out. While the library waits, its blocking hook lets the Cancel button (and Escape)
// through and drops all other input; a Cancel quits the waiting session from inside the hook,
// which ends that wait, and the command then reports "Cancelled.". A log-in that makes its session
// (SMTP, POP3_LOGINMAIL) has no handle until it returns: a Cancel during it cancels the library's
// waits on this thread instead, so the log-in fails at once; a session handed back all the same
// is quit the moment it is known.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

namespace quillet {

class CMailWait : public QObject {
    Q_OBJECT

  public:
    static CMailWait& Get();

    bool Active() const { return m_depth > 0; }
    // The status bar's text while the command waits ("Connecting to HOST…").
    const QString& Status() const { return m_status; }
    // The transfer: bytes done and the total (-1 when not known); done is -1 when none runs.
    int64_t Done() const { return m_done; }
    int64_t Total() const { return m_total; }
    // The text of the transfer ("Sending 12.3 MiB of 40.1 MiB"), empty when none runs.
    QString ProgressText() const;
    bool Cancelled() const { return m_cancelled; }
    // Whether a Cancel already quit the session.
    bool SessionQuit() const { return m_sessionQuit; }

    // A mail command's session; nested sessions share the outer one's state.
    class Session {
      public:
        explicit Session(const QString& status);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
    };
    void SetStatus(const QString& status);
    // The command shows what it got in a window of its own: until its next step it waits on
    // nothing, so the status bar says "Ready" and offers no Cancel.
    void ShowingResult() { SetStatus(QString()); }
    // What the library is about to send or retrieve: "Sending" or "Retrieving message 3…".
    void StartTransfer(const QString& status, bool sending);
    // The session a Cancel quits; a Cancel asked for before it was known quits it now. False
    // when it was quit.
    bool SetSession(int32_t handle, bool pop3);

    // The Cancel button, Escape, or a Yes to closing a window: quits the waiting session, or
    // ends the waits of a log-in that has none yet.
    void RequestCancel();
    // Asks whether to cancel the running command (closing a window); true when it was cancelled.
    bool AskToCancel(QWidget* parent);

    // From the library's hooks.
    void OnBlocking();
    void OnProgress(int64_t done, int64_t total);

    // 12.3 MiB, 512 B, ...
    static QString Bytes(int64_t bytes);

  signals:
    void changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    CMailWait() = default;
    // Inside the hook: what a Cancel asked for, done now; false when there was nothing to do.
    bool ActOnCancel();
    void Quit();

    int m_depth = 0;
    bool m_inHook = false;
    bool m_filterInstalled = false;
    bool m_cancelled = false;
    bool m_sessionQuit = false;
    bool m_waitsCancelled = false;
    bool m_sending = false;
    int32_t m_handle = 0;
    bool m_pop3 = false;
    QString m_status;
    int64_t m_done = -1;
    int64_t m_total = -1;
};

} // namespace quillet
