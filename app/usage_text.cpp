/*
 * Answers the two requests that need no run: ParseInfoRequest tells from the argument list whether
 * it asks only for help or for the version, and UsageText gives the fixed help text to print for
 * the first. The two share no state and can be called in any order; the parse never looks past a
 * single argument, so it cannot misread an operation line as a request.
 */
#include "app/usage_text.h"

namespace fw {

// The list is matched whole, so a request word counts only when it stands alone; the function
// reads nothing but the list it is given.
InfoRequest ParseInfoRequest(const std::vector<std::string>& args) {
    // An empty list gives None, and so does any list of two or more words: {"--json", "--help"}
    // has size 2 and is None, as is {"--help", "--version"}, which asks for neither.
    if (args.size() != 1) return InfoRequest::None;
    // The match is exact and case-sensitive: "--HELP", "-H" or "--help=1" are not Help and fall
    // through to None.
    if (args[0] == "--help" || args[0] == "-h") return InfoRequest::Help;
    // Help is tested first, but one word can only ever match one of the two tests, so the order
    // changes no result.
    if (args[0] == "--version" || args[0] == "-V") return InfoRequest::Version;
    // Any other single word, such as "put" or "log", is None as well.
    return InfoRequest::None;
}

// Builds a new std::string from the literal on each call; the text holds no values filled in at
// run time, so every call returns the same bytes.
std::string UsageText() {
    // A raw string keeps the text exactly as laid out, with its leading spaces for the column
    // alignment and its quotes ("null", "") with no escapes; it starts with "usage:" directly
    // after the opening delimiter and ends with a newline before the closing one. An edit must not
    // put the two characters ) and " next to each other in the text, or the literal ends there.
    return R"(usage: fwupgrade [--json] [--interface NAME]   search the LAN, pick a router, Upgrade
       fwupgrade [--json] [--quiet] [--interface NAME] [--check] [TFTP-OPTIONS]
                 [--confirm[=SECONDS]] [--expect TEXT] [--backup FILE START LENGTH]
                 [--trusted-key FILE] [--require-signature] [--sha256 HEX]
                 [--package-images] put|set IP PASSWORD ROMID [IMAGE] [log]
       fwupgrade [--json] [--wait-recovery[=SECONDS] | --station] [OPTIONS]
                 put IP|null PASSWORD ROMID [IMAGE]
       fwupgrade [--json] [--interface NAME] get IP PASSWORD ROMID START LENGTH FILE
       fwupgrade --batch FILE [--parallel N] [--max-fail N] [--json] [--interface NAME]
                 [TFTP-OPTIONS] [--confirm[=SECONDS]] [--expect TEXT] IMAGE
       fwupgrade --history [--json] [--router ADDRESS]
       fwupgrade --inventory [--expect TEXT] [--json | --csv | --prometheus FILE]
                 [--interface NAME] [ADDRESS]
       fwupgrade --help | --version

Upgrades the firmware of a router on the local network (TFTP for a router in
recovery mode, HTTP for a normal one, FTP for old firmware), or reads its ROM
data back into a file. The firmware package travels appended to this program.

  put       search IP and upgrade it at once, without waiting for the user
  set       search IP and fill in the window's fields; the user presses Upgrade
  get       download LENGTH bytes of ROM data from START into FILE
            (numbers in decimal or 0x hexadecimal, read up to the first
            character that is not a digit: "" reads as 0; FILE is any path)
  ROMID     the router's ROM ID (module name): sent in the search's boot
            request; images packed for one ROM ID go only to that router
  IMAGE     an image file to send in place of the package's images
  log       show the System Log pane
  null      in place of IP, PASSWORD or ROMID: leave that value empty (no
            router chosen in advance, no password, no ROM ID). Exactly
            "null", in lower case; "NULL" is taken as a value.
  --json    headless; standard output carries JSON Lines only: events (log,
            status, title, box, message, device, phase, progress), then one
            result object (docs/fwupgrade-result.schema.json); without an
            operation: the routers found, then the result
  --quiet   unattended runs: only the one-line summary at the end (and
            errors) on standard error; on a terminal an unattended run shows
            one progress line per transfer and the summary, and the System
            Log's lines go to FWUPGRADE_LOG
  --interface NAME
            every socket leaves through the network interface NAME (the
            search's broadcasts and probes, the echo, every transfer); for a
            computer whose default route is not on the router's side
  --trusted-key FILE
            a minisign public key that may sign the package, besides those
            in /etc/fwupgrade/trusted-keys/*.pub (FWUPGRADE_TRUSTED_KEYS_DIR);
            may be given more than once. A signed package whose signature or
            digests do not hold is refused before any search
            (integrity_failed, exit status 2)
  --sha256 HEX
            the image named on the command line must have this SHA-256, or
            the run is refused (refused_input) before any packet
  --package-images
            put or set without IMAGE: send the images of the package this
            program carries (a command line otherwise leaves them unused);
            a put with no image to send ends with refused_input
  --require-signature
            refuse a package without a signature (as does the file
            /etc/fwupgrade/require-signature, FWUPGRADE_REQUIRE_SIGNATURE_FILE)
  --wait-recovery[=SECONDS]
            put: wait up to SECONDS (default 120) for a router to enter
            recovery mode with ROMID (a search every 2 s, of IP or, for
            null, of the LAN), showing how to bring it there; then upgrade
            it at once by TFTP. None in time: router_not_found
  --station put: flash every router that enters recovery mode with ROMID,
            one after another, each by a run of its own (in the history),
            once each time it enters recovery mode, until SIGINT or SIGTERM;
            a line per router and the count of done and failed (with a
            display: in a window, with Stop)
  --batch FILE
            upgrade every router of FILE with IMAGE, each by a run of its
            own (fwupgrade --json put ADDRESS PASSWORD null IMAGE, with the
            options given), which lands in the history as a single run does.
            FILE has one router a line: ADDRESS [PASSWORD [EXPECTED]], the
            expected description being the rest of the line (as --expect);
            blank lines and lines starting with # are skipped. A line that
            is not so refuses the batch before any run (exit status 2).
            One line per router as its run ends, then a summary; --json:
            each run's result line, then one "batch" object. SIGINT or
            SIGTERM cancels every run and still gives the summary. Exit
            status 0 when every router succeeded, else 1. A packaged
            program given --package-images (and no IMAGE) sends its own
            images to every router
  --parallel N
            with --batch: at most N runs at once (1-64; default 1)
  --max-fail N
            with --batch: no run starts once N have failed (default: no limit)
  --history list the runs recorded ($XDG_STATE_HOME/fwupgrade/history.sqlite);
            --json: their result objects; --router ADDRESS: that router's
  --inventory
            search (the LAN, or only ADDRESS) and say of each router found
            what this program's package means to it: up_to_date (answers
            with --expect's TEXT), needs_upgrade, no_image (nothing in the
            package for its ROM ID), in_recovery (its boot loader answered),
            not_answering (found, silent to the echo). Sends no image and
            logs in to nothing. A table on standard output, or --json (one
            document, docs/fwupgrade-inventory.schema.json), --csv, or
            --prometheus FILE: metrics for node_exporter's textfile
            collector, FILE replaced whole. Exit 0, 1 when FILE cannot be
            written, 2 for a refused command line (an operation word, an
            option only an upgrade uses)
  --backup FILE START LENGTH
            before an HTTP or FTP upload, read that ROM range into FILE (as
            get does: the same checks, a complete file or FILE.partial); the
            upload starts only when the backup is complete; a failed backup
            ends the run before any image byte. Not for TFTP recovery.
  --check   dry run: search, echo, image checks, the login probe, the FTP
            login (QUIT before any file) and the fallbacks they lead to,
            then print the plan (method, router, images with bytes and
            SHA-256) and stop: no image byte, no reboot request, no ROM
            request is sent. Exit 0 when the upgrade would start (outcome
            checked), 1 with the reason otherwise. TFTP is not tried (a
            write request starts the recovery): the search and the echo
            stand for it. Not for get.
The window's password field takes at most 9 characters. Any other line with
four or more words is refused ("Clear all setting by parameter input error.")
and the program starts as without one.

TFTP options (before put/set/get; without them the plain transfer: 512-byte
blocks one at a time, nothing resent):
  --tftp-retries N     resend an unanswered datagram up to N times (0-100),
                       the wait doubling each time, then fail
  --tftp-timeout MS    first wait before a resend (1-60000; default 1000)
  --tftp-blksize N     ask for blocks of N bytes (8-65464)
  --tftp-windowsize N  ask the router to take N blocks per ACK (1-65535)
  --tftp-tsize         tell the router the image's size
A router that ignores or refuses the options gets the plain transfer.

After the upgrade (before put/set):
  --confirm[=SECONDS]  once the router took the upgrade (and rebooted),
                       wait up to SECONDS (default 300) for it to answer
                       again: a search probe aimed at it and an echo every
                       5 s, and for a router upgraded over HTTP or FTP its
                       login page too; the outcome is confirmed, or
                       not_returned when it did not answer in time
  --expect TEXT        the description it answers with must then contain
                       TEXT (a firmware version), else other_firmware;
                       implies --confirm

Environment:
  FWUPGRADE_HEADLESS=1   no window and no display needed: log lines, status
                         texts, message boxes (answered with their first
                         button) and devices found go to standard error as
                         "log: ", "status: ", "box: ", "device: " lines
  FWUPGRADE_LOG=FILE     also write the System Log to FILE ("-": standard error)
  TEMP, TMPDIR           where the private folder for extracted files is made
                         (else /tmp); it is removed when the program ends

Exit status: 0 done, or nothing asked for; 1 the upgrade or ROM download asked
for did not succeed; 2 start-up failed (package unreadable, no display, an
--interface that cannot be used). With --json the result's outcome.kind tells
the rest: success, password_refused, image_refused, router_not_found,
not_answering, transfer_failed, stalled, cancelled, local_error, rom_short,
refused_input, integrity_failed (the package's digests or signature do not
hold: exit status 2 at start-up, 1 when an image changed before the send),
checked (--check); with --confirm: confirmed (exit status 0),
not_returned, other_firmware (exit status 1).

Run searches and upgrades only on the LAN of the router to upgrade: the
search broadcasts and probes private default addresses.
)";
}

}  // namespace fw
