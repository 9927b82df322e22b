/* SPDX-License-Identifier: MIT */
/*
 * vellum16.h - SMTP and POP3 client sessions and a reader of stored mail files.
 *
 * Conventions of every function below:
 *  - Results are signed 32-bit. -1 means failure; the reason is then in the last message
 *    (SMTP_LASTMSG / POP3_LASTMSG), one text per thread of at most 255 characters.
 *    Every call that can record a message empties it first; the first message recorded during
 *    a call is the one kept. After a successful server exchange it holds "I2105 " and the reply.
 *  - Handles are positive. SMTP_ functions accept only handles made by the SMTP log-ins,
 *    POP3_ functions only those made by POP3_NEWHANDLE / POP3_LOGINMAIL.
 *  - Texts are zero-terminated 8-bit strings owned by the caller; the library copies what it
 *    keeps. A null text is taken as the empty text.
 *  - Copy-out rule, used by every function that fills a caller's buffer: `size` counts the
 *    terminating zero. When the whole text fits, it is copied and the result is 0; otherwise
 *    size-1 characters and a zero are written and the result is the number of characters left
 *    out (always positive). A size below 1, or a null buffer, writes nothing.
 *  - A server that ends the connection instead of answering, or in the middle of an answer,
 *    fails the call with E2301 (with E2308 when no byte of an SMTP reply had come) and the
 *    session gives the connection up: every later command fails at once with E2107 and sends
 *    nothing. A time-out (silence) is not such an end: the session stays.
 *  - A reply or status line longer than 1 MiB fails its command with W0302; the reply keeps the
 *    line's first MiB, the rest is read and dropped, so the session stays in step.
 *  - Where a comment says "low 16 bits", only those bits of the argument are used.
 *  - Every log-in resolves its host to all its addresses, IPv6 and IPv4 ("::1" and "[::1]" are
 *    hosts too), and tries each in turn, each within the session's time-out, until one connects;
 *    an unknown host gives E2414, a host that none of them accepts E2402 (the last one's error).
 *  - Messages of the secure sessions (see "Secure sessions" below):
 *      E2110 Secure connection failed: <reason>   the handshake or the certificate check failed
 *            (OpenSSL's reason, e.g. "certificate verify failed: self-signed certificate");
 *            the connection ends at once, nothing more is sent, not even QUIT. Also when
 *            OpenSSL 3 (libssl.so.3, libcrypto.so.3) cannot be loaded: the library loads it at
 *            the first secure use (a log-in with security 2 or 3, SMTP_SETCAFILE, APOP), and a
 *            secure log-in then fails before it connects.
 *      E2111 Server does not offer <what>   "STARTTLS", "STLS", "AUTH" (no AUTH line, or a HELO
 *            session), "APOP" (no time stamp in the greeting) or the mechanism asked for.
 *      E2112 Authentication failed. <reply>   the server refused the log-in or AUTH; after a
 *            refused SMTP_AUTH the session stays as it was, so a retry works.
 *  - Threads: the library runs on the caller's thread. Threads may call it at once, each on
 *    sessions of its own: the last message and the waits belong to the calling thread; the
 *    session tables and the trace log are shared under a lock. One session must not be used by
 *    two threads at once. The time-out of new sessions, the time zone and the hooks
 *    (SMTP_DEFAULTTIMEOUT, SMTP_SETTIMEZONE, SMTP_SETBLOCKINGHOOK, SMTP_SETASKHOOK,
 *    SMTP_SETPROGRESSHOOK) are process-wide: set them before other threads use the library.
 *
 * Ordinals: every function has a fixed ordinal (VELLUM16_ORD_*). The library exports one table,
 * VELLUM16_ORDINAL_TABLE, indexed by ordinal, through which a program can bind all its imports
 * with a single dlsym(); see vellum16_ordinal_table below.
 *
 * Example: send a mail with an attachment, then read the parts of a stored message.
 *
 *   char msg[256];
 *   int32_t smtp = SMTP_LOGINMAILPORT("mail.example.org", 25, "Jane Doe", "jane", "example.org");
 *   if (smtp == -1) {
 *       SMTP_LASTMSG(msg, sizeof msg);                 // why the log-in failed
 *   } else {
 *       if (SMTP_SENDMAIL(smtp, "bob@example.net", "", "", "Report", "See the attachment.",
 *                         "/tmp/report.pdf", NULL) != 0)
 *           SMTP_LASTMSG(msg, sizeof msg);             // e.g. "E2100 " and the refusal
 *       SMTP_QUIT(smtp);                               // the handle is gone afterwards
 *   }
 *
 *   int32_t pop = POP3_NEWHANDLE();
 *   if (POP3_OPENMAILFILE(pop, "saved.eml") == 0) {
 *       char type[128], name[256], text[4096];
 *       int32_t parts = POP3_GETATTACHCOUNT(pop);
 *       for (int32_t part = 1; part <= parts; ++part) { // parts are numbered from 1
 *           POP3_GETATTACHEDTYPE(pop, part, type, sizeof type, 0);   // "text/plain", ...
 *           POP3_GETATTACHEDNAME(pop, part, name, sizeof name, 0);   // empty when it has none
 *           if (name[0] != '\0') POP3_SAVEATTACHEDTO(pop, part, "", 1); // under its own name
 *       }
 *       if (POP3_OPENREADBODYTEXT(pop) == 0) {          // part 1, decoded, in whole lines
 *           int32_t n;
 *           while ((n = POP3_READBODYTEXT(pop, text, sizeof text)) > 0)
 *               fwrite(text, 1, (size_t)n, stdout);    // no terminating zero
 *       }
 *   }
 *   POP3_QUIT(pop);
 */
#ifndef VELLUM16_H
#define VELLUM16_H

#include <stdint.h>

#if defined(VELLUM16_BUILDING)
#define VELLUM16_API __attribute__((visibility("default")))
#else
#define VELLUM16_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Message codes ---------------------------------------------------------------------- */

/* Every code of the last message's catalogue by its number, as SMTP_LASTCODE returns it. The
 * letter says what kind of message it is: E error, W warning, S system fault, I information. */
enum vellum16_code {
    VELLUM16_NO_CODE = 0, /* the last message is empty */
    /* library */
    VELLUM16_E2000_NO_HANDLE = 2000,     /* There is no opened handle */
    VELLUM16_S2001_UNKNOWN_TYPE = 2001,  /* internal error: unknown type */
    VELLUM16_S2002_UNKNOWN_MODE = 2002,  /* ...: unknown mode */
    VELLUM16_S2003_OUT_OF_MEMORY = 2003, /* Out of memory */
    /* conversation */
    VELLUM16_E2100_REFUSED = 2100,         /* the server's refusal */
    VELLUM16_E2101_DATA_OPEN = 2101,       /* Error opening DATA channel. */
    VELLUM16_E2102_DATA_FAILED = 2102,     /* Mail DATA failed. */
    VELLUM16_E2103_OUT_OF_SYNC = 2103,     /* Command out of sync. */
    VELLUM16_E2104_NO_SESSION = 2104,      /* Error establishing session with mail server */
    VELLUM16_I2105_REPLY = 2105,           /* the server's reply */
    VELLUM16_E2106_INVALID_ADDRESS = 2106, /* Invalid address */
    VELLUM16_E2107_NO_CONNECTION = 2107,   /* No connection or connection severed. */
    VELLUM16_E2108_LINE_BREAK = 2108,      /* Line break not allowed in ... */
    /* call */
    VELLUM16_E1200_INVALID_HANDLE = 1200, /* Invalid handle */
    VELLUM16_E1201_NUMBER_NEEDED = 1201,  /* ... requires mail message number > 0 */
    VELLUM16_E1202_FILE_OPEN = 1202,      /* Error opening file */
    /* connection */
    VELLUM16_E0300_SYSTEM = 300,       /* System error */
    VELLUM16_E2301_SEVERED = 2301,     /* Connection Severed by server */
    VELLUM16_W0302_TRUNCATED = 302,    /* Internal buffer not big enough, reply truncated */
    VELLUM16_E2303_SEND = 2303,        /* Error sending ..., possible connection severed */
    VELLUM16_I2304_CLOSED = 2304,      /* Session closed successfully */
    VELLUM16_E2305_NO_CONTROL = 2305,  /* No control connection established */
    VELLUM16_E2306_SOCKET = 2306,      /* Error on socket */
    VELLUM16_E2307_FILE = 2307,        /* Error opening file ...: reason */
    VELLUM16_E2308_EMPTY_REPLY = 2308, /* Error reading reply. Reply buffer is Empty. */
    /* socket */
    VELLUM16_E2400_ERROR = 2400,             /* Error */
    VELLUM16_E2401_SOCKET_CREATE = 2401,     /* Error creating a socket */
    VELLUM16_E2402_CONNECT = 2402,           /* Error connecting to ... */
    VELLUM16_E2403_INVALID_SOCKET = 2403,    /* Error invalid socket(...) connected */
    VELLUM16_E2404_GETSOCKNAME = 2404,       /* Error getsockname */
    VELLUM16_E2405_COMMUNICATION = 2405,     /* Error communicating with SMTP server */
    VELLUM16_E2406_REUSE_ADDRESS = 2406,     /* Error setsockopt (reuse address) */
    VELLUM16_E2407_LISTEN = 2407,            /* Error listening */
    VELLUM16_E2408_ACCEPT_DATA = 2408,       /* Error accepting DATA IN connection */
    VELLUM16_I2409_CONNECTION_CLOSED = 2409, /* Connection closed */
    VELLUM16_E2410_SOCKET_VERSION = 2410,    /* Winsock ..., need winsock.dll version 1.1 ... */
    VELLUM16_E2411_SETSOCKOPT = 2411,        /* Error setsockopt */
    VELLUM16_E2412_ACCEPT = 2412,            /* Error accept */
    VELLUM16_E2413_BIND = 2413,              /* Error binding */
    VELLUM16_E2414_UNKNOWN_HOST = 2414,      /* Error unknown host */
    /* secure sessions */
    VELLUM16_E2110_SECURE_FAILED = 2110, /* Secure connection failed */
    VELLUM16_E2111_NOT_OFFERED = 2111,   /* Server does not offer ... */
    VELLUM16_E2112_AUTH_FAILED = 2112    /* Authentication failed. */
};

/* ---- Library ---------------------------------------------------------------------------- */

/* Unload notification; reason 0 = library freed, 1 = system shutdown. Always returns 1. */
VELLUM16_API int32_t WEP(int32_t reason);
/* 211: version 2.11 times 100. Leaves the last message alone. */
VELLUM16_API int32_t SMTP_VERSION(void);
/* Sets the time-out (seconds) copied into sessions made from now on; returns the previous one. */
VELLUM16_API int32_t SMTP_DEFAULTTIMEOUT(int32_t seconds);
/* Copies the last message (copy-out rule). Does not change it. */
VELLUM16_API int32_t SMTP_LASTMSG(char* buffer, int32_t size);
VELLUM16_API int32_t POP3_LASTMSG(char* buffer, int32_t size);
/* The number of the last message's code, one of enum vellum16_code: 2104 for "E2104 ...", 2105
 * for "I2105 ...", 0 when the last message is empty. Does not change it. */
VELLUM16_API int32_t SMTP_LASTCODE(void);
/* Opens (truncating) the trace log, one for all threads; level bit 2 adds socket lines. 0, or -1
 * when it cannot be opened (tracing is then off). */
VELLUM16_API int32_t SMTP_ENABLELOG(const char* fileName, int32_t level);
/* Writes "Trace off" and closes the trace log; -1 when none was open. */
VELLUM16_API int32_t SMTP_DISABLELOG(void);
/* Sets the text that follows the time in Date lines made from the clock (used verbatim). */
VELLUM16_API int32_t SMTP_SETTIMEZONE(const char* zone);

/* Called at least every 50 ms while the library waits on a socket (null removes it), on the
 * waiting thread; one hook and context for all threads. The hook may call the library again;
 * quitting a session there cancels that session's wait, SMTP_CANCELWAITS every wait. Returns 0. */
typedef void (*VELLUM16_BLOCKINGHOOK)(void* context);
VELLUM16_API int32_t SMTP_SETBLOCKINGHOOK(VELLUM16_BLOCKINGHOOK hook, void* context);
/* Cancels every socket wait in progress on the calling thread; meant for the blocking hook, where
 * it also ends the waits of the SMTP log-ins, which have no session to quit yet. Each waiting call
 * then fails as after a wait cancelled by quitting, with the cancel as its reason: while it
 * connects with E2402 "Error connecting to <host>: Blocking call cancelled" (no further address
 * is tried), in a handshake with E2110 "Secure connection failed: Blocking call cancelled", while
 * it waits for a reply or an answer with E2306 "Error on socket: Blocking call cancelled".
 * Nothing more is sent; a session gives its connection up (E2107 from then on). Returns the
 * number of waits cancelled, 0 when none is in progress (as outside the hook). Leaves the last
 * message alone. */
VELLUM16_API int32_t SMTP_CANCELWAITS(void);
/* How the library asks its Yes/No question (replace an existing file?); non-zero means Yes.
 * Without a hook the answer is No. One hook for all threads, called on the asking one.
 * Returns 0. */
typedef int32_t (*VELLUM16_ASKHOOK)(const char* caption, const char* text, void* context);
VELLUM16_API int32_t SMTP_SETASKHOOK(VELLUM16_ASKHOOK ask, void* context);
/* Told how a long transfer goes (null removes it), on the transferring thread; one hook and
 * context for all threads. While a message is sent: done counts the bytes of its data phase
 * written (the end-of-data mark included), total is the whole of them when the composed message
 * (SMTP_MAILBODYTEXT, SMTP_SENDMAIL) lets it be known in advance, else -1. While a retrieval runs:
 * done counts the message's bytes received, total is its size from RETR's "+OK N octets" line or
 * an earlier LIST of the session, else -1 (always for TOP). Called at most every 50 ms while bytes
 * move and once at the end (also of a transfer that failed); done only grows, and after a
 * complete transfer the last done is its size. The hook must not call the library. Returns 0. */
typedef void (*VELLUM16_PROGRESSHOOK)(int64_t done, int64_t total, void* context);
VELLUM16_API int32_t SMTP_SETPROGRESSHOOK(VELLUM16_PROGRESSHOOK hook, void* context);

/* ---- SMTP sessions ---------------------------------------------------------------------- */

/* Connects (port of the "smtp" service, or 25), reads the greeting and sends HELO domain.
 * Returns the new handle, or -1. The sender is <user@domain>; From shows "fullName" <user@domain>. */
VELLUM16_API int32_t SMTP_LOGINMAIL(const char* host, const char* fullName, const char* user,
                                    const char* domain);
/* As SMTP_LOGINMAIL on the given port (low 16 bits). */
VELLUM16_API int32_t SMTP_LOGINMAILPORT(const char* host, int32_t port, const char* fullName,
                                        const char* user, const char* domain);
/* Copies every reply line of the session's last call, each with CR LF (copy-out rule). After a
 * failed mail it ends with the reply that failed: the RSET the library then sends is not shown,
 * here nor in SMTP_REPLYCODE. */
VELLUM16_API int32_t SMTP_GETREPLY(int32_t handle, char* buffer, int32_t size);
/* The numeric code of the last reply line read (-1 when it was not a number). */
VELLUM16_API int32_t SMTP_REPLYCODE(int32_t handle);
/* Sets the session's time-out for each single wait (low 16 bits, 0 to 65535 seconds); returns
 * the previous one. */
VELLUM16_API int32_t SMTP_SETTIMEOUT(int32_t handle, int32_t seconds);
/* Sends QUIT, closes the connection and ends the session (the handle is gone afterwards). */
VELLUM16_API int32_t SMTP_QUIT(int32_t handle);

VELLUM16_API int32_t SMTP_NOOP(int32_t handle);
/* VRFY / EXPN / HELP: the reply goes to the buffer (copy-out rule; the result says only whether
 * it fit). Whether the server agreed: SMTP_REPLYCODE. While data is open (SMTP_OPENDATA) these
 * and SMTP_NOOP send nothing, since it would be message text: -1, E2103, an empty buffer. Without
 * a connection, or when it ends before the reply does: -1 and an empty buffer as well. */
VELLUM16_API int32_t SMTP_VERIFY(int32_t handle, const char* address, char* buffer, int32_t size);
VELLUM16_API int32_t SMTP_EXPAND(int32_t handle, const char* listName, char* buffer, int32_t size);
VELLUM16_API int32_t SMTP_HELP(int32_t handle, const char* topic, char* buffer, int32_t size);
/* RSET: abandons the mail under way. */
VELLUM16_API int32_t SMTP_ABORT(int32_t handle);

/* Replaces the envelope sender (MAIL FROM argument, used exactly as given). */
VELLUM16_API int32_t SMTP_SETFROMADDR(int32_t handle, const char* sender);
/* MAIL FROM. */
VELLUM16_API int32_t SMTP_INITMAIL(int32_t handle);
/* One RCPT TO per address of a comma-separated list. */
VELLUM16_API int32_t SMTP_TO(int32_t handle, const char* addressList);
VELLUM16_API int32_t SMTP_CC(int32_t handle, const char* addressList);
VELLUM16_API int32_t SMTP_BCC(int32_t handle, const char* addressList);
VELLUM16_API int32_t SMTP_SUBJECT(int32_t handle, const char* subject);
/* A complete Date value for the next mail; empty = made from the clock. */
VELLUM16_API int32_t SMTP_DATE(int32_t handle, const char* date);

/* Manual message: DATA, lines written by the caller, end of data. SMTP_WRITERAWDATA adds CR LF. */
VELLUM16_API int32_t SMTP_OPENDATA(int32_t handle);
VELLUM16_API int32_t SMTP_WRITEDATA(int32_t handle, const char* text);
VELLUM16_API int32_t SMTP_WRITERAWDATA(int32_t handle, const char* text);
/* 0 when the server accepted the message, else its reply class or -1. */
VELLUM16_API int32_t SMTP_CLOSEDATA(int32_t handle);
/* Composed message: MIME header, From/To/CC/Subject/Date, body and the added attachments. A body
 * (here or in SMTP_SENDMAIL) with bytes above 127 is sent as it is, labelled 8bit and
 * charset="utf-8" when it is valid UTF-8, charset="unknown-8bit" otherwise; ASCII is us-ascii. */
VELLUM16_API int32_t SMTP_MAILBODYTEXT(int32_t handle, const char* body);
/* The whole mail in one call; attachFiles is a comma-separated list of paths; reserved: null. */
VELLUM16_API int32_t SMTP_SENDMAIL(int32_t handle, const char* to, const char* cc, const char* bcc,
                                   const char* subject, const char* body, const char* attachFiles,
                                   const void* reserved);
/* type: 0 text, 1 application, 2 audio, 3 image, 4 message, 5 video; subtype may be empty;
 * encode (low 16 bits): 1 = Base64 (always for types 1, 2, 3, 5). -1 when the file does not exist. */
VELLUM16_API int32_t SMTP_ADDATTACHFILE(int32_t handle, const char* fileName, int32_t type,
                                        const char* subtype, int32_t encode);

/* ---- POP3 sessions ---------------------------------------------------------------------- */

/* A new session that is not connected yet. */
VELLUM16_API int32_t POP3_NEWHANDLE(void);
/* USER / PASS log-in on the "pop3" service port (or 110), or on the given port (low 16 bits). */
VELLUM16_API int32_t POP3_LOGIN(int32_t handle, const char* host, const char* user,
                                const char* password);
VELLUM16_API int32_t POP3_LOGINPORT(int32_t handle, const char* host, int32_t port,
                                    const char* user, const char* password);
/* New session and log-in in one call: the handle, or -1. */
VELLUM16_API int32_t POP3_LOGINMAIL(const char* host, const char* user, const char* password);
VELLUM16_API int32_t POP3_GETREPLY(int32_t handle, char* buffer, int32_t size);
VELLUM16_API int32_t POP3_QUIT(int32_t handle);
VELLUM16_API int32_t POP3_SETTIMEOUT(int32_t handle, int32_t seconds);

/* STAT: number of messages. */
VELLUM16_API int32_t POP3_MAILSTATUS(int32_t handle);
/* LIST: number of listing lines (read them with POP3_RESULTSSIZE and POP3_GETRESULTS); -1 when
 * the listing was cut off by the end of the connection (the lines read so far stay readable). */
VELLUM16_API int32_t POP3_LISTMAILS(int32_t handle);
/* LIST n: size of message n (n > 0). */
VELLUM16_API int32_t POP3_GETMAILSIZE(int32_t handle, int32_t number);
VELLUM16_API int32_t POP3_RESULTSSIZE(int32_t handle);
VELLUM16_API int32_t POP3_GETRESULTS(int32_t handle, char* buffer, int32_t size);
/* RETR n into the session's stored message (a private temporary file); its size, or -1. A
 * failed retrieval (here or by POP3_QUICKSCANMAIL) leaves no stored message at all. */
VELLUM16_API int32_t POP3_RETRIEVEMAIL(int32_t handle, int32_t number);
VELLUM16_API int32_t POP3_DELETEMAIL(int32_t handle, int32_t number);
/* LAST: highest message number accessed. */
VELLUM16_API int32_t POP3_LASTMAILREAD(int32_t handle);
VELLUM16_API int32_t POP3_RESETMAIL(int32_t handle);
VELLUM16_API int32_t POP3_NOOP(int32_t handle);
/* RETR n into a named file; replace (low 16 bits) non-zero overwrites, 0 asks when it exists.
 * Bytes written, or -1. */
VELLUM16_API int32_t POP3_RETRIEVEINTOFILE(int32_t handle, int32_t number, const char* fileName,
                                           int32_t replace);
/* Copies the stored header from offset; the result is the header bytes left after the piece. */
VELLUM16_API int32_t POP3_GETMAILHEADER(int32_t handle, char* buffer, int32_t size,
                                        int32_t offset);
/* TOP n 0 into the stored message (its header only): the bytes stored, or -1. */
VELLUM16_API int32_t POP3_QUICKSCANMAIL(int32_t handle, int32_t number);

/* How the session's stored message is read, from now on: for the message stored now (read anew)
 * and for every message stored on the session later. flags is a sum of the VELLUM16_READ_* values
 * (other bits are ignored); 0, the default, reads as described at each export below. The result
 * is the flags before.
 *  - VELLUM16_READ_LEAF_PARTS: multiparts at any depth are opened; the parts every part export
 *    numbers are the leaves, depth first, from 1. A message/... part is one leaf (it saves as the
 *    whole attached message); a nested multipart without any delimiter line is one leaf.
 *  - VELLUM16_READ_DECODED_TEXTS: From, To, Cc, Subject, Date, part names, disposition file
 *    names, POP3_GETHEADERTYPE, POP3_GETPARMVALUE and the value in POP3_GETHEADERFIELD's line come
 *    in UTF-8: RFC 2047 encoded words decoded (adjacent words joined), RFC 2231 parameters joined
 *    and decoded. POP3_GETPARTHEADERS stays raw. A name saved under is its last path component,
 *    with "_" for each control character.
 *  - VELLUM16_READ_UTF8_TEXT: reading a text/... part gives it in UTF-8, converted from its
 *    charset (US-ASCII when it names none); invalid sequences become U+FFFD, a charset the system
 *    does not know passes the bytes through. POP3_SAVEATTACHEDTO never converts.
 * What cannot be decoded comes as it stands; nothing of it is an error. */
#define VELLUM16_READ_LEAF_PARTS 1
#define VELLUM16_READ_DECODED_TEXTS 2
#define VELLUM16_READ_UTF8_TEXT 4
VELLUM16_API int32_t POP3_SETREADOPTIONS(int32_t handle, int32_t flags);

/* Stored message: a mail file named by the caller. */
VELLUM16_API int32_t POP3_OPENMAILFILE(int32_t handle, const char* fileName);
/* Header only: its length, or -1. */
VELLUM16_API int32_t POP3_QUICKSCANFILE(int32_t handle, const char* fileName);
/* Header fields of the stored message, copied from character `start` on (copy-out rule). */
VELLUM16_API int32_t POP3_GETMAILFROM(int32_t handle, char* buffer, int32_t size, int32_t start);
VELLUM16_API int32_t POP3_GETMAILTO(int32_t handle, char* buffer, int32_t size, int32_t start);
VELLUM16_API int32_t POP3_GETMAILCC(int32_t handle, char* buffer, int32_t size, int32_t start);
VELLUM16_API int32_t POP3_GETMAILSUBJECT(int32_t handle, char* buffer, int32_t size,
                                         int32_t start);
VELLUM16_API int32_t POP3_GETMAILDATE(int32_t handle, char* buffer, int32_t size, int32_t start);
/* Number of top-level parts (1 for a single-part message); the leaves with
 * VELLUM16_READ_LEAF_PARTS. */
VELLUM16_API int32_t POP3_GETATTACHCOUNT(int32_t handle);

/* Parts are numbered from 1. Queries give -1 (and an empty buffer) for a part that does not
 * exist, 0 and an empty buffer for a header or parameter the part lacks. */
VELLUM16_API int32_t POP3_GETATTACHEDNAME(int32_t handle, int32_t part, char* buffer, int32_t size,
                                          int32_t start);
VELLUM16_API int32_t POP3_GETATTACHEDTYPE(int32_t handle, int32_t part, char* buffer, int32_t size,
                                          int32_t start);
VELLUM16_API int32_t POP3_GETDISPOSITIONTYPE(int32_t handle, int32_t part, char* buffer,
                                             int32_t size, int32_t start);
VELLUM16_API int32_t POP3_GETDISPOSITIONFNAME(int32_t handle, int32_t part, char* buffer,
                                              int32_t size, int32_t start);
VELLUM16_API int32_t POP3_GETPARTHEADERS(int32_t handle, int32_t part, char* buffer, int32_t size,
                                         int32_t start);
VELLUM16_API int32_t POP3_GETHEADERFIELD(int32_t handle, int32_t part, const char* headerName,
                                         char* buffer, int32_t size, int32_t start);
VELLUM16_API int32_t POP3_GETHEADERTYPE(int32_t handle, int32_t part, const char* headerName,
                                        char* buffer, int32_t size, int32_t start);
VELLUM16_API int32_t POP3_GETPARMVALUE(int32_t handle, int32_t part, const char* headerName,
                                       const char* parameterName, char* buffer, int32_t size,
                                       int32_t start);
/* Opens a part (low 16 bits) for reading; POP3_OPENREADBODYTEXT opens part 1. */
VELLUM16_API int32_t POP3_OPENATTACHED(int32_t handle, int32_t part);
VELLUM16_API int32_t POP3_OPENREADBODYTEXT(int32_t handle);
/* Reads decoded bytes (no terminating zero) into the buffer; size: low 16 bits, unsigned.
 * Encoded parts end with 0, unencoded parts with -1. */
VELLUM16_API int32_t POP3_READATTACHED(int32_t handle, char* buffer, int32_t size);
VELLUM16_API int32_t POP3_READBODYTEXT(int32_t handle, char* buffer, int32_t size);
/* Saves a decoded part; an empty name uses the part's own name. overwrite (low 16 bits): non-zero
 * replaces, 0 asks when the file exists. */
VELLUM16_API int32_t POP3_SAVEATTACHEDTO(int32_t handle, int32_t part, const char* fileName,
                                         int32_t overwrite);

/* ---- Secure sessions -------------------------------------------------------------------- */

/* The certificate is checked inside the handshake with the library's trust (SMTP_SETCAFILE): its
 * chain, and its name against the host (an address literal against its IP entries, and sent
 * without SNI); TLS 1.2 at least. With security 2 or 3 no credential, envelope or message byte
 * ever goes in the clear: a server that does not offer STARTTLS (STLS) or refuses it fails the
 * log-in with E2111, never falling back to plain; bytes that came before the handshake are
 * dropped. Time-outs, the blocking hook and the trace (level bit 2: the plain text exchanged,
 * secrets shown as xxxx) work the same over TLS. */

/* As SMTP_LOGINMAILPORT, with security: 0 = plain with HELO (exactly SMTP_LOGINMAILPORT), 1 = plain
 * with EHLO (HELO when EHLO is refused), 2 = STARTTLS required (EHLO, STARTTLS, the handshake,
 * EHLO again), 3 = TLS from the first byte (then the greeting and EHLO). Port 0 (low 16 bits) is
 * the mode's usual port: 25, 25, 587, 465. A refused EHLO in modes 2 and 3 fails with E2100 and
 * the reply. Returns the new handle, or -1 (no session is left). With an EHLO session MAIL FROM
 * of SMTP_SENDMAIL carries BODY=8BITMIME when the mail holds bytes above 127 and the server offers
 * 8BITMIME; a composed mail larger for sure than the server's SIZE fails before DATA (E2100). */
VELLUM16_API int32_t SMTP_LOGINSECURE(const char* host, int32_t port, int32_t security,
                                      const char* fullName, const char* user, const char* domain);
/* AUTH on a session made with EHLO: mechanism "PLAIN" or "XOAUTH2" (secret = the access token),
 * each with its initial response, "LOGIN" (its two 334 steps), or "" for PLAIN when the server
 * offers it, else LOGIN. The mechanism must be on the server's AUTH line (else E2111). 0, or -1;
 * a refusal gives E2112 with the server's reply. The secret appears nowhere: trace, last message
 * and reply show "xxxx". Also allowed with security 1: the caller chose a plain link. */
VELLUM16_API int32_t SMTP_AUTH(int32_t handle, const char* mechanism, const char* user,
                               const char* secret);
/* The keyword lines of the (last) EHLO reply, without their "250-" / "250 " and without its first
 * line, each with CR LF (copy-out rule); after STARTTLS those of the second EHLO. Empty after
 * HELO. */
VELLUM16_API int32_t SMTP_GETCAPABILITIES(int32_t handle, char* buffer, int32_t size);
/* The protocol and cipher in use, one blank between, e.g. "TLSv1.3 TLS_AES_256_GCM_SHA384"
 * (copy-out rule); empty on a plain session. */
VELLUM16_API int32_t SMTP_GETTLSINFO(int32_t handle, char* buffer, int32_t size);
/* Library-wide trust for the connections made from now on: a PEM file of CA certificates, or ""
 * for the system's store (the default). 0, or -1 (E1202) when the file cannot be read or holds no
 * certificate (E2110 when OpenSSL cannot be loaded); the trust is then as it was. */
VELLUM16_API int32_t SMTP_SETCAFILE(const char* path);

/* As POP3_LOGINPORT on a handle from POP3_NEWHANDLE, with security 0 or 1 = plain, 2 = STLS
 * required, 3 = TLS from the first byte; port 0 (low 16 bits) = 110, or 995 in mode 3. mechanism:
 * "" or "USER" (USER / PASS), "APOP" (the digest of the greeting's time stamp: E2111 "APOP" and
 * nothing sent without one), "PLAIN" or "XOAUTH2" (AUTH with an initial response, RFC 5034).
 * 0, or -1: a refusal gives E2112 with the server's reply; the handle is then unconnected, as
 * after a failed POP3_LOGINPORT. */
VELLUM16_API int32_t POP3_LOGINSECURE(int32_t handle, const char* host, int32_t port,
                                      int32_t security, const char* mechanism, const char* user,
                                      const char* secret);
/* Sends CAPA on a logged-in session and copies the lines between "+OK" and ".", each with CR LF
 * (copy-out rule); -1 when the server refuses CAPA. */
VELLUM16_API int32_t POP3_GETCAPABILITIES(int32_t handle, char* buffer, int32_t size);
/* As SMTP_GETTLSINFO, for a POP3 session. */
VELLUM16_API int32_t POP3_GETTLSINFO(int32_t handle, char* buffer, int32_t size);

/* ---- Ordinals --------------------------------------------------------------------------- */

/* X(ordinal, name) for every export, in ordinal order. */
#define VELLUM16_EXPORTS(X)                                                                     \
    X(1, WEP)                                                                                   \
    X(2, SMTP_ABORT)                                                                            \
    X(3, SMTP_ADDATTACHFILE)                                                                    \
    X(4, SMTP_BCC)                                                                              \
    X(5, SMTP_CC)                                                                               \
    X(6, SMTP_CLOSEDATA)                                                                        \
    X(7, SMTP_EXPAND)                                                                           \
    X(8, SMTP_INITMAIL)                                                                         \
    X(9, SMTP_GETREPLY)                                                                         \
    X(10, SMTP_HELP)                                                                            \
    X(11, SMTP_LASTMSG)                                                                         \
    X(12, SMTP_LOGINMAIL)                                                                       \
    X(13, SMTP_MAILBODYTEXT)                                                                    \
    X(14, SMTP_NOOP)                                                                            \
    X(15, SMTP_OPENDATA)                                                                        \
    X(16, SMTP_QUIT)                                                                            \
    X(17, SMTP_REPLYCODE)                                                                       \
    X(18, SMTP_SENDMAIL)                                                                        \
    X(19, SMTP_SUBJECT)                                                                         \
    X(20, SMTP_TO)                                                                              \
    X(21, SMTP_VERIFY)                                                                          \
    X(22, SMTP_WRITEDATA)                                                                       \
    X(23, SMTP_WRITERAWDATA)                                                                    \
    X(24, SMTP_VERSION)                                                                         \
    X(25, SMTP_ENABLELOG)                                                                       \
    X(26, SMTP_DISABLELOG)                                                                      \
    X(27, SMTP_DATE)                                                                            \
    X(28, SMTP_SETTIMEZONE)                                                                     \
    X(29, SMTP_SETTIMEOUT)                                                                      \
    X(30, SMTP_DEFAULTTIMEOUT)                                                                  \
    X(31, SMTP_SETFROMADDR)                                                                     \
    X(32, SMTP_LOGINMAILPORT)                                                                   \
    X(33, SMTP_SETBLOCKINGHOOK)                                                                 \
    X(34, SMTP_SETASKHOOK)                                                                      \
    X(35, SMTP_LOGINSECURE)                                                                     \
    X(36, SMTP_AUTH)                                                                            \
    X(37, SMTP_GETCAPABILITIES)                                                                 \
    X(38, SMTP_GETTLSINFO)                                                                      \
    X(39, SMTP_SETCAFILE)                                                                       \
    X(40, SMTP_LASTCODE)                                                                        \
    X(41, SMTP_SETPROGRESSHOOK)                                                                 \
    X(42, SMTP_CANCELWAITS)                                                                     \
    X(51, POP3_DELETEMAIL)                                                                      \
    X(52, POP3_GETATTACHCOUNT)                                                                  \
    X(53, POP3_GETATTACHEDNAME)                                                                 \
    X(54, POP3_GETATTACHEDTYPE)                                                                 \
    X(55, POP3_GETMAILCC)                                                                       \
    X(56, POP3_GETMAILDATE)                                                                     \
    X(57, POP3_GETMAILFROM)                                                                     \
    X(58, POP3_GETMAILHEADER)                                                                   \
    X(59, POP3_GETMAILSUBJECT)                                                                  \
    X(60, POP3_GETMAILSIZE)                                                                     \
    X(62, POP3_GETMAILTO)                                                                       \
    X(63, POP3_GETREPLY)                                                                        \
    X(64, POP3_GETRESULTS)                                                                      \
    X(65, POP3_LASTMAILREAD)                                                                    \
    X(66, POP3_LASTMSG)                                                                         \
    X(67, POP3_LISTMAILS)                                                                       \
    X(68, POP3_LOGIN)                                                                           \
    X(69, POP3_LOGINMAIL)                                                                       \
    X(70, POP3_MAILSTATUS)                                                                      \
    X(71, POP3_NEWHANDLE)                                                                       \
    X(72, POP3_NOOP)                                                                            \
    X(73, POP3_OPENATTACHED)                                                                    \
    X(74, POP3_OPENMAILFILE)                                                                    \
    X(75, POP3_OPENREADBODYTEXT)                                                                \
    X(76, POP3_QUICKSCANFILE)                                                                   \
    X(77, POP3_QUIT)                                                                            \
    X(78, POP3_READATTACHED)                                                                    \
    X(79, POP3_READBODYTEXT)                                                                    \
    X(80, POP3_RESETMAIL)                                                                       \
    X(81, POP3_RESULTSSIZE)                                                                     \
    X(82, POP3_RETRIEVEMAIL)                                                                    \
    X(83, POP3_RETRIEVEINTOFILE)                                                                \
    X(84, POP3_SAVEATTACHEDTO)                                                                  \
    X(85, POP3_SETTIMEOUT)                                                                      \
    X(86, POP3_LOGINPORT)                                                                       \
    X(87, POP3_GETDISPOSITIONTYPE)                                                              \
    X(88, POP3_GETDISPOSITIONFNAME)                                                             \
    X(89, POP3_GETPARTHEADERS)                                                                  \
    X(90, POP3_GETHEADERFIELD)                                                                  \
    X(91, POP3_GETHEADERTYPE)                                                                   \
    X(92, POP3_GETPARMVALUE)                                                                    \
    X(93, POP3_QUICKSCANMAIL)                                                                   \
    X(94, POP3_LOGINSECURE)                                                                     \
    X(95, POP3_GETCAPABILITIES)                                                                 \
    X(96, POP3_GETTLSINFO)                                                                      \
    X(97, POP3_SETREADOPTIONS)

#define VELLUM16_ORDINAL_ENUM_(ordinal, name) VELLUM16_ORD_##name = ordinal,
enum { VELLUM16_EXPORTS(VELLUM16_ORDINAL_ENUM_) VELLUM16_ORDINAL_LIMIT = 98 };
#undef VELLUM16_ORDINAL_ENUM_

/* The table from ordinal to export: entries[ordinal] is the function (cast it to its own type),
 * null for an ordinal that names no export. Bind with
 *   const struct vellum16_ordinal_table* t = dlsym(lib, "VELLUM16_ORDINAL_TABLE");
 *   int32_t (*noop)(int32_t) = (int32_t (*)(int32_t))t->entries[VELLUM16_ORD_SMTP_NOOP]; */
typedef void (*vellum16_proc)(void);
struct vellum16_ordinal_table {
    uint32_t count; /* number of entries, VELLUM16_ORDINAL_LIMIT */
    vellum16_proc entries[VELLUM16_ORDINAL_LIMIT];
};
VELLUM16_API extern const struct vellum16_ordinal_table VELLUM16_ORDINAL_TABLE;

#ifdef __cplusplus
}
#endif

#endif /* VELLUM16_H */
