// SPDX-License-Identifier: MIT
// The usage and help texts (the manual page vellum.1 says the same at length).
#include "commands.h"

namespace vellum::cli {
namespace {

// One row of the table below. The pointers refer to string literals, which last as long as the
// program, so Usage and Help can hand them out without copying and callers have nothing to free.
struct Text {
    // Compared as a whole with the command word; the empty string marks the row for the program
    // itself, used when there is no known command to speak of.
    const char* command;
    // Has to end with a line end, because main puts "Try 'vellum COMMAND --help'." straight after
    // it on a usage error. The help output begins with it too, so the help text does not repeat
    // it.
    const char* usage;
    // Follows the usage and an empty line in the help output. It is written with fputs, so it
    // brings its own last line end and a percent sign in it needs no doubling.
    const char* help;
};

// The row with the empty command has to stay first, because Find falls back to kTexts[0]; the
// order of the others does not matter. Their names must match those in main's kCommands, or a
// command's usage error would show the general usage. The texts repeat by hand what the code
// decides elsewhere, such as the option tables of the subcommands and the POP3 ports 110 and 995
// in RunPop3, so a change there has to be made here as well.
constexpr Text kTexts[] = {
    {"",
     "usage: vellum send|pop3|parts|extract|show ... (vellum COMMAND --help), vellum --version\n",
     "vellum: send and fetch mail, and read stored mail files, with libvellum16.\n"
     "\n"
     "  vellum send --server HOST[:PORT] --from ADDR --to ADDR[,ADDR...] --subject TEXT ...\n"
     "  vellum pop3 --server HOST[:PORT] --user U stat|list [N]|get N [-o FILE]|top N|delete "
     "N|last\n"
     "  vellum parts FILE [--tree]\n"
     "  vellum extract FILE [N...] [-d DIR] [--force]\n"
     "  vellum show FILE\n"
     "\n"
     "Passwords are never taken from the command line: --password-file FILE, the environment\n"
     "variable VELLUM_PASSWORD, or a prompt without echo on the terminal.\n"
     "Exit status: 0 success, 1 failure (the reason on standard error), 2 wrong usage.\n"
     "'vellum COMMAND --help' describes each command; 'man 1 vellum' all of them.\n"},
    {"send",
     "usage: vellum send --server HOST[:PORT] [--security plain|ehlo|starttls|tls] [--user U]\n"
     "         --from ADDR [--name \"Full Name\"] --to ADDR[,ADDR...] [--cc ...] [--bcc ...]\n"
     "         --subject TEXT [--body FILE|-] [--attach FILE]... [--domain D] [--date DATE]\n",
     "Sends one composed mail: a text body and any number of attachments (Base64).\n"
     "\n"
     "  --server HOST[:PORT]  the SMTP server (port 25; 587 with starttls, 465 with tls)\n"
     "  --security MODE       plain (HELO, the default), ehlo, starttls or tls\n"
     "  --user U              SMTP AUTH as U after EHLO (ehlo, starttls, tls; password below)\n"
     "  --from ADDR           the sender, user@domain (MAIL FROM and the From line)\n"
     "  --name TEXT           the sender's full name in the From line\n"
     "  --to, --cc, --bcc     recipients, comma-separated; --bcc ones are not in the header\n"
     "  --subject TEXT        the Subject line\n"
     "  --body FILE|-         the text of the mail from a file or standard input (default: none)\n"
     "  --attach FILE         attach a file; repeat for more (.txt as text/plain, else\n"
     "                        application/octet-stream)\n"
     "  --domain D            the name given in HELO (default: the domain of --from); the\n"
     "                        library writes the From line's domain from it too\n"
     "  --date DATE           a complete Date value (default: now)\n"
     "  --password-file FILE  the password's file (first line); else VELLUM_PASSWORD or a prompt\n"
     "  --ca-file FILE        certificates to check the server's with (starttls, tls)\n"
     "  --timeout SECONDS     for each wait on the server (default 60)\n"
     "  --trace FILE          the library's trace of the session (passwords are masked)\n"
     "  --quiet               no progress bar (it is shown only when stderr is a terminal)\n"},
    {"pop3",
     "usage: vellum pop3 --server HOST[:PORT] [--security plain|starttls|tls] --user U\n"
     "         [--auth user|apop|plain|xoauth2] stat | list [N] | get N [-o FILE] | top N |\n"
     "         delete N | last\n",
     "Runs one command on a POP3 mailbox.\n"
     "\n"
     "  stat          prints \"COUNT OCTETS\" of the mailbox\n"
     "  list [N]      prints \"N OCTETS\" for every message, or for message N\n"
     "  get N         retrieves message N as it is to -o FILE (replaced when it exists) or to\n"
     "                standard output\n"
     "  top N         prints the header of message N\n"
     "  delete N      deletes message N (done when the session ends without error)\n"
     "  last          prints the highest message number accessed (servers may not know LAST)\n"
     "\n"
     "  --server HOST[:PORT]  the POP3 server (port 110, 995 with --security tls)\n"
     "  --security MODE       plain (the default), starttls or tls\n"
     "  --user U              the mailbox's user\n"
     "  --auth MECHANISM      user (USER/PASS, the default), apop, plain or xoauth2\n"
     "  -o, --output FILE     where get puts the message\n"
     "  --password-file FILE  the password's file (first line); else VELLUM_PASSWORD or a prompt\n"
     "  --ca-file FILE        certificates to check the server's with (starttls, tls)\n"
     "  --timeout SECONDS     for each wait on the server (default 60)\n"
     "  --trace FILE          the library's trace of the session (passwords are masked)\n"
     "  --quiet               no progress bar for get (shown only when stderr is a terminal)\n"},
    {"parts", "usage: vellum parts FILE [--tree]\n",
     "Lists the parts of a stored mail, one line each, separated by tabs:\n"
     "number, type, name (- when it has none) and decoded size in bytes.\n"
     "\n"
     "  --tree   every leaf of the nested parts, numbered depth first\n"},
    {"extract", "usage: vellum extract FILE [N...] [-d DIR] [--force]\n",
     "Saves parts of a stored mail, decoded, into DIR (default: the current folder; made when\n"
     "missing): the parts numbered N, or every part that has a name. Each goes under its own\n"
     "name made safe (no folders, no leading dots or control characters; part-N when it has\n"
     "none), so nothing lands outside DIR. Prints the path of each file saved.\n"
     "\n"
     "  -d, --dir DIR   where the files go\n"
     "  --force         replace files that exist (otherwise they are left alone and the command\n"
     "                  fails)\n"},
    {"show", "usage: vellum show FILE\n",
     "Prints the header fields of a stored mail (From, To, Cc, Date, Subject), an empty line and\n"
     "the mail's text part, decoded.\n"},
};

// Returns a reference into the static table, so there is always a row and no null to check for.
// Find("pop3") gives the pop3 row, Find("") the first row at once, and Find("nonsense") the first
// row after the loop has tried them all.
const Text& Find(const std::string& command) {
    // std::string against a C string compares the characters, not the pointers. The match is
    // exact, so "Send" or "pop" finds nothing.
    for (const Text& text : kTexts)
        if (command == text.command) return text;
    // An unknown name is no error here: 'vellum help nonsense' prints the general text and exits
    // with 0.
    return kTexts[0];
}

} // namespace

// main passes an empty name when the command is missing or unknown, and the command's own name
// after a UsageError.
const char* Usage(const std::string& command) {
    return Find(command).usage;
}

// PrintHelp writes Usage for the same name ahead of this.
const char* Help(const std::string& command) {
    return Find(command).help;
}

} // namespace vellum::cli
