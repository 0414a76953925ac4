// The front ends' table: what a run's end means for Upgrade and for the
// window's (or the command line's) own end.
#include "app/run_end_actions.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

// One expected case for ActionsAtEnd: the five RunOutcome fields a row sets (rom, step, method,
// kind, transferOk), the front-end inputs passed as the braced second argument, and the expected
// offerUpgrade and end.
struct Row {
    const char* name;
    bool rom;
    RunStep step;
    const char* method;
    OutcomeKind kind;
    bool transferOk;
    // interactive and haveFiles become the first two members of ActionsAtEnd's second argument;
    // the loop passes false as the third member for every row.
    bool interactive;
    int haveFiles;
    // std::nullopt expects ActionsAtEnd to leave offerUpgrade unset; true or false expects exactly
    // that value.
    std::optional<bool> offer;
    FrontEnd end;
};

TEST(RunEndActions, Table) {
    using K = OutcomeKind;
    using S = RunStep;
    using E = FrontEnd;
    // Rows that differ in a few fields show which inputs decide: "TFTP failed in the window"
    // (transferOk false, interactive true) expects Stay, while "TFTP put ends" (transferOk true,
    // interactive false) expects Exit; the ROM rows also show that the same kind can end
    // differently by method, since Success closes over HTTP but closes only unless the log is
    // shown over FTP.
    const Row rows[] = {
        {"image check: the user mends it", false, S::Images, "", K::RefusedInput, false, true, 1,
         std::nullopt, E::Stay},
        {"router not listed", false, S::Router, "", K::RouterNotFound, false, true, 1, false,
         E::Stay},
        {"no method: a put exits", false, S::Method, "", K::LocalError, false, false, 1, false,
         E::ExitUnlessLogShown},
        {"no method, no images", false, S::Method, "", K::RefusedInput, false, true, 0, false,
         E::Stay},
        {"login refused", false, S::Login, "HTTP", K::PasswordRefused, false, false, 1, false,
         E::Stay},
        {"backup failed", false, S::Backup, "", K::RomShort, false, true, 1, false, E::Close},
        {"dry run, window", false, S::Plan, "HTTP", K::Checked, false, true, 1, true, E::Stay},
        {"dry run, put", false, S::Plan, "FTP", K::LocalError, false, false, 1, true, E::Exit},
        {"TFTP recovered: search again", false, S::Transfer, "TFTP", K::Success, true, true, 1,
         false, E::SearchAgain},
        {"TFTP failed in the window", false, S::Transfer, "TFTP", K::TransferFailed, false, true, 1,
         false, E::Stay},
        {"TFTP put ends", false, S::Transfer, "TFTP", K::TransferFailed, true, false, 1, false,
         E::Exit},
        {"HTTP sent, sections short: Upgrade again", false, S::Transfer, "HTTP", K::TransferFailed,
         true, true, 1, true, E::Stay},
        {"HTTP refused, put", false, S::Transfer, "HTTP", K::ImageRefused, false, false, 1, false,
         E::Exit},
        {"FTP done", false, S::Transfer, "FTP", K::Success, true, true, 1, true,
         E::ExitUnlessLogShown},
        {"FTP after --confirm timed out", false, S::Transfer, "FTP", K::NotReturned, true, false, 1,
         true, E::ExitUnlessLogShown},
        {"FTP refused the password", false, S::Transfer, "FTP", K::PasswordRefused, false, false, 1,
         false, E::Stay},
        {"cancelled", false, S::Transfer, "HTTP", K::Cancelled, false, false, 1, std::nullopt,
         E::Stay},
        {"ROM: bad range", true, S::Images, "", K::RefusedInput, false, false, 1, std::nullopt,
         E::Close},
        {"ROM: no echo", true, S::Router, "", K::NotAnswering, false, false, 1, std::nullopt,
         E::Stay},
        {"ROM over FTP saved", true, S::Transfer, "FTP", K::Success, false, false, 1, std::nullopt,
         E::CloseUnlessLogShown},
        {"ROM over FTP, password", true, S::Transfer, "FTP", K::PasswordRefused, false, false, 1,
         std::nullopt, E::Close},
        {"ROM over HTTP", true, S::Transfer, "HTTP", K::Success, false, false, 1, std::nullopt,
         E::Close},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Only the row's five fields are set; every other RunOutcome field, abandoned included,
        // keeps its default, which the next test changes.
        RunOutcome o;
        o.rom = r.rom;
        o.step = r.step;
        o.method = r.method;
        o.kind = r.kind;
        o.transferOk = r.transferOk;
        const EndActions a = ActionsAtEnd(o, {r.interactive, r.haveFiles, false});
        EXPECT_EQ(a.offerUpgrade, r.offer);
        // The FrontEnd values are compared as plain ints.
        EXPECT_EQ(int(a.end), int(r.end));
    }
}

// A run that gave up (a stall, an aborted login) closes the window whatever
// else it says; a factory release never exits on its own after FTP.
TEST(RunEndActions, AbandonedClosesAndFactoryStays) {
    RunOutcome o;
    o.step = RunStep::Transfer;
    o.method = "FTP";
    o.transferOk = true;
    o.kind = OutcomeKind::Success;
    // These are the same outcome and inputs as the table's "FTP done" row, which expects
    // ExitUnlessLogShown; with the third member true the result is Stay instead.
    EXPECT_EQ(int(ActionsAtEnd(o, {true, 1, true}).end), int(FrontEnd::Stay));
    o.abandoned = true;
    o.kind = OutcomeKind::Stalled;
    // Setting abandoned with a Stalled kind in the interactive window gives Close, and
    // offerUpgrade is set to false rather than left unset.
    const EndActions a = ActionsAtEnd(o, {true, 1, false});
    EXPECT_EQ(int(a.end), int(FrontEnd::Close));
    EXPECT_EQ(a.offerUpgrade, std::optional<bool>(false));
}

TEST(RunEndActions, UpgradeIsWithdrawnOnceTheRunIsPastItsChecks) {
    // Checking, Finished and Confirming keep Upgrade available.
    EXPECT_FALSE(WithdrawsUpgrade(RunPhase::Checking));
    EXPECT_FALSE(WithdrawsUpgrade(RunPhase::Finished));
    EXPECT_FALSE(WithdrawsUpgrade(RunPhase::Confirming));
    // Every phase from the login probe through the transfers, the dry run and the backup withdraws
    // Upgrade; PhaseName labels whichever phase fails.
    for (RunPhase p : {RunPhase::ProbingLogin, RunPhase::Tftp, RunPhase::Http, RunPhase::Ftp,
                       RunPhase::DryRun, RunPhase::BackingUp})
        EXPECT_TRUE(WithdrawsUpgrade(p)) << PhaseName(p);
}

}  // namespace
}  // namespace fw
