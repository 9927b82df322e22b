// SPDX-License-Identifier: MIT
// The calls of QUILLET into VELLUM16. The library is loaded at start-up and every import is bound
// by ordinal through the library's ordinal table; the program makes no other call into it.
// Every call can be watched (tests use this to see what the program asked of the library).
#pragma once

#include "vellum16.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

namespace quillet {

// X(name) for every export the program uses.
#define QUILLET_IMPORTS(X)                                                                         \
    X(SMTP_VERSION)                                                                                \
    X(SMTP_LASTMSG)                                                                                \
    X(SMTP_ENABLELOG)                                                                              \
    X(SMTP_DISABLELOG)                                                                             \
    X(SMTP_SETBLOCKINGHOOK)                                                                        \
    X(SMTP_CANCELWAITS)                                                                            \
    X(SMTP_SETASKHOOK)                                                                             \
    X(SMTP_SETPROGRESSHOOK)                                                                        \
    X(SMTP_SETCAFILE)                                                                              \
    X(SMTP_LOGINSECURE)                                                                            \
    X(SMTP_AUTH)                                                                                   \
    X(SMTP_GETTLSINFO)                                                                             \
    X(SMTP_LOGINMAIL)                                                                              \
    X(SMTP_LOGINMAILPORT)                                                                          \
    X(SMTP_GETREPLY)                                                                               \
    X(SMTP_QUIT)                                                                                   \
    X(SMTP_SETTIMEOUT)                                                                             \
    X(SMTP_INITMAIL)                                                                               \
    X(SMTP_ADDATTACHFILE)                                                                          \
    X(SMTP_TO)                                                                                     \
    X(SMTP_CC)                                                                                     \
    X(SMTP_BCC)                                                                                    \
    X(SMTP_SUBJECT)                                                                                \
    X(SMTP_MAILBODYTEXT)                                                                           \
    X(SMTP_SENDMAIL)                                                                               \
    X(POP3_NEWHANDLE)                                                                              \
    X(POP3_SETTIMEOUT)                                                                             \
    X(POP3_LOGINMAIL)                                                                              \
    X(POP3_LOGINPORT)                                                                              \
    X(POP3_LOGINSECURE)                                                                            \
    X(POP3_GETTLSINFO)                                                                             \
    X(POP3_GETREPLY)                                                                               \
    X(POP3_LASTMSG)                                                                                \
    X(POP3_QUIT)                                                                                   \
    X(POP3_MAILSTATUS)                                                                             \
    X(POP3_LISTMAILS)                                                                              \
    X(POP3_GETRESULTS)                                                                             \
    X(POP3_RETRIEVEMAIL)                                                                           \
    X(POP3_DELETEMAIL)                                                                             \
    X(POP3_LASTMAILREAD)                                                                           \
    X(POP3_RETRIEVEINTOFILE)                                                                       \
    X(POP3_QUICKSCANMAIL)                                                                          \
    X(POP3_OPENMAILFILE)                                                                           \
    X(POP3_SETREADOPTIONS)                                                                         \
    X(POP3_GETMAILFROM)                                                                            \
    X(POP3_GETMAILTO)                                                                              \
    X(POP3_GETMAILSUBJECT)                                                                         \
    X(POP3_GETMAILDATE)                                                                            \
    X(POP3_GETATTACHCOUNT)                                                                         \
    X(POP3_GETATTACHEDNAME)                                                                        \
    X(POP3_GETATTACHEDTYPE)                                                                        \
    X(POP3_GETDISPOSITIONFNAME)                                                                    \
    X(POP3_OPENATTACHED)                                                                           \
    X(POP3_READATTACHED)                                                                           \
    X(POP3_OPENREADBODYTEXT)                                                                       \
    X(POP3_READBODYTEXT)                                                                           \
    X(POP3_SAVEATTACHEDTO)                                                                         \
    X(POP3_GETPARTHEADERS)                                                                         \
    X(POP3_GETHEADERFIELD)                                                                         \
    X(POP3_GETHEADERTYPE)                                                                          \
    X(POP3_GETPARMVALUE)

// A text that is passed to the library but never written into the call journal.
struct Secret {
    // Not owned, so the text must outlive the call. The wrapper is a type of its own, and that is
    // what selects the Pass and Describe overloads for Secret; a bare const char* would be
    // journalled in full.
    const char* text;
};

// Each name in QUILLET_IMPORTS yields two members: a typed pointer (m_ plus the name) that Load
// fills, and a forwarding template of the same name that goes through Invoke. Adding an import
// therefore takes one line in that list, but Load then refuses a library whose table lacks the new
// ordinal.
class CVellum16 {
  public:
    // Told of every call after it returned: "SMTP_TO(3, \"joe@example.com\") = 0".
    using Observer = std::function<void(const QString& call)>;

    // Built on the first call and shared from then on, so the bindings and the observer are common
    // to the whole program.
    static CVellum16& Get();

    // Loads the library file and binds every import by ordinal. Fails (with the reason) when the
    // file does not load, has no ordinal table, or lacks an ordinal; then nothing is bound and
    // calling an import answers -1.
    bool Load(const QString& path, QString* error);
    // Load sets the handle as its last step, after it found no entry missing, so true also means
    // that every import pointer is bound.
    bool Loaded() const { return m_handle != nullptr; }

    // Replaces the earlier observer; an empty one turns the journal off. An observer that captures
    // an object must be taken out before that object dies.
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

    // Where the program looks for the library: $QUILLET_LIBRARY, then beside the program, then
    // the system's library search path.
    static QString DefaultPath();

// Lib().SMTP_QUIT(h) becomes Invoke("SMTP_QUIT", m_SMTP_QUIT, h). Arguments are deduced by value,
// so a string literal arrives as const char*, and it is the type the caller passes, not the
// library's parameter type, that decides how the journal shows it.
#define QUILLET_CALL_(name)                                                                        \
    template <class... A> int32_t name(A... args) {                                                \
        return Invoke(#name, m_##name, args...);                                                   \
    }
    // These are templates, so a call whose arguments do not fit the library's declaration fails to
    // compile only where that call is made.
    QUILLET_IMPORTS(QUILLET_CALL_)
#undef QUILLET_CALL_

  private:
    // The arguments are converted to the library's parameter types at the call through fn. A null
    // pointer has to be passed as nullptr: a literal 0 is deduced as int here and no longer
    // converts to a pointer.
    template <class F, class... A> int32_t Invoke(const char* name, F* fn, A... args) {
        if (fn == nullptr) {
            // The arguments are left out, but the entry still begins with the name and a bracket,
            // so a search of the journal for "SMTP_TO(" finds unbound calls too.
            Report(QString::fromLatin1(name) + QStringLiteral("(...) not bound"));
            return -1;
        }
        // The call comes before its report because the report holds the result. If a hook makes
        // another library call meanwhile, that inner call is reported first.
        const int32_t result = fn(Pass(args)...);
        // Without an observer no text is built. With one, the arguments are read after the library
        // returned, so the texts they point to must still be valid then.
        if (m_observer) {
            QStringList parts;
            (parts.append(Describe(args)), ...);
            Report(QStringLiteral("%1(%2) = %3")
                       .arg(QLatin1String(name), parts.join(QStringLiteral(", ")))
                       .arg(result));
        }
        return result;
    }
    // Checks the observer itself because the unbound path in Invoke calls it without looking.
    void Report(const QString& call) const {
        if (m_observer) m_observer(call);
    }

    // Hands every argument but a Secret through unchanged; for a Secret the non-template overload
    // below is the better match.
    template <class T> static T Pass(T value) {
        return value;
    }
    // The text is unwrapped only here, as the library is called; Describe still receives the
    // wrapper.
    static const char* Pass(Secret secret) {
        return secret.text;
    }

    // The same mark for every secret, so the journal does not even show whether the text was null
    // or empty.
    static QString Describe(Secret) {
        return QStringLiteral("<hidden>");
    }
    // Needs a text ending in NUL, read as UTF-8. It is quoted, with quotes, backslashes, CR and LF
    // escaped, so an entry stays on one line: Hi followed by CR LF gives "Hi\r\n". A null pointer
    // gives null without quotes.
    static QString Describe(const char* text);
    // A writable char* is taken as room for the library's output and its content is not read. A
    // text that should appear in the journal must be passed as const char*.
    static QString Describe(char*) {
        return QStringLiteral("<buffer>");
    }
    // The address itself is not shown, since it may differ from run to run and a test could not
    // compare it.
    static QString Describe(const void* pointer) {
        return pointer ? QStringLiteral("<pointer>") : QStringLiteral("null");
    }
    // Without this overload a literal nullptr would pick the template below and be shown as a
    // hook.
    static QString Describe(std::nullptr_t) {
        return QStringLiteral("null");
    }
    // Takes whatever no overload above matches exactly: integers in decimal, the rest, such as
    // function pointers, as a hook. An enum is not an integral type, so it needs a cast to show
    // its number. The branch must be constexpr, as QString::number does not compile for a function
    // pointer.
    template <class T> static QString Describe(T value) {
        if constexpr (std::is_integral_v<T>)
            return QString::number(value);
        else
            return QStringLiteral("<hook>");
    }

    // From dlopen; null until Load succeeds. It is never closed after that, because the bound
    // pointers lead into the library.
    void* m_handle = nullptr;
    // Empty means that nobody watches.
    Observer m_observer;

// The type comes from the declaration in vellum16.h. decltype does not evaluate its operand, so
// naming the function here creates no link dependency on the library. The leading :: is needed
// because the class has a member of the same name.
#define QUILLET_ENTRY_(name) decltype(&::name) m_##name = nullptr;
    // All null until Load; a Load that finds an ordinal missing sets them back to null.
    QUILLET_IMPORTS(QUILLET_ENTRY_)
#undef QUILLET_ENTRY_
};

// Short form for call sites, as in Lib().SMTP_QUIT(h).
inline CVellum16& Lib() {
    return CVellum16::Get();
}

} // namespace quillet
