// The checksum windows: a verification run in a transfer window fills the
// results window (count, one row per file, Mark Failed with the failed paths),
// and the choice before hashing (the proposed name follows the algorithm).
#include "fileops/ChecksumWindows.h"
#include "fileops/CopyWin.h"
#include "fileops/StartTransfer.h"
#include "platform/MessageCodes.h"
#include "support/Fixture.h"
#include "support/Requests.h"
#include "support/TempHome.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

using namespace testsupport;

namespace {
// Runs a real verification over a temporary folder and hands the filled report to a results
// window, then drives the choice dialog by itself, without hashing. The report is the only link
// between the transfer and the results window, so the first test waits for the transfer's finished
// signal before it reads any result. The time limit bounds that wait.
constexpr int kTimeoutMs = 20000;
} // namespace

class ChecksumWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void verificationFillsTheResultsWindow()
    {
        RegisterChecksumOperations();
        const std::string folder = MakeTempFolder("verify");
        WriteFile(folder + "/good", "g");
        WriteFile(folder + "/bad", "b");
        // The digest of "x" matches no file here: "bad" holds "b", so it must come out FAILED,
        // while "gone" is never written and must come out MISSING.
        const std::string hex = DigestOf(ChecksumAlgorithm::Sha256, "x");
        WriteFile(folder + "/list.sha256", ChecksumLine(DigestOf(ChecksumAlgorithm::Sha256, "g"), "good")
                + ChecksumLine(hex, "bad") + ChecksumLine(hex, "gone") + "junk\n");
        // The request gets only a raw pointer to this report, so this shared owner has to live
        // until the transfer has finished.
        auto report = std::make_shared<ChecksumReport>();
        TransferRequest request;
        request.kind = TransferKind::Verify;
        auto details = std::make_shared<VerifyDetails>();
        details->checksumFile = folder + "/list.sha256";
        details->report = report.get();
        request.details = std::move(details);
        QPointer<CopyWin> window = StartTransfer(nullptr, "Verify Checksums", Into(folder, request));
        QSignalSpy finished(window.data(), &CopyWin::finished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kTimeoutMs);

        // Declared before the window because its callback writes here by reference.
        std::vector<std::string> marked;
        ChecksumReportWin results(report, [&](const std::vector<std::string>& paths) { marked = paths; }, nullptr);
        QCOMPARE(results.SummaryLabel()->text(), QString("1 OK, 1 FAILED, 1 MISSING"));
        QStringList rows;
        for (int i = 0; i < results.Table()->topLevelItemCount(); ++i)
            rows << results.Table()->topLevelItem(i)->text(0) + " " + results.Table()->topLevelItem(i)->text(1);
        // The junk line has an empty name column, hence the trailing space; the summary above does
        // not count it.
        QCOMPARE(rows, (QStringList{"OK good", "FAILED bad", "MISSING gone", "NOT READ "}));
        QVERIFY(results.MarkButton()->isEnabled());
        results.MarkButton()->click();
        // Only the failed file is passed on, with its full path; the missing one is left out.
        QCOMPARE(marked, std::vector<std::string>{folder + "/bad"});

        ChecksumReport allGood;
        allGood.results.push_back({VerifyResult::Status::Ok, "good", folder + "/good", ""});
        ChecksumReportWin none(std::make_shared<ChecksumReport>(allGood), [](const std::vector<std::string>&) {}, nullptr);
        // With one OK result and no failure there is nothing to mark.
        QVERIFY(!none.MarkButton()->isEnabled());
    }

    void theProposedNameFollowsTheAlgorithm()
    {
        ChecksumDialog several(false, nullptr);
        QVERIFY(several.OneFileButton()->isChecked());
        QCOMPARE(several.NameField()->text(), QString("checksums.sha256"));
        several.AlgorithmBox()->setCurrentText("BLAKE2b");
        QCOMPARE(several.Algorithm(), ChecksumAlgorithm::Blake2b);
        QCOMPARE(several.OneFileName(), std::string("checksums.b2"));
        // A typed name must survive a later change of algorithm, unlike the proposed one, which
        // went from checksums.sha256 to checksums.b2.
        several.NameField()->setText("mine");
        several.AlgorithmBox()->setCurrentText("MD5");
        QCOMPARE(several.OneFileName(), std::string("mine"));

        ChecksumDialog single(true, nullptr);
        QVERIFY(single.PerFileButton()->isChecked());
        // With one checksum file per source selected, the single-file name is empty.
        QCOMPARE(single.OneFileName(), std::string());
    }
};

PANTREL_QTEST_MAIN(ChecksumWindowsTest)
#include "ChecksumWindowsTest.moc"
