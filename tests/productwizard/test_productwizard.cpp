// The feature wizard over stand-in tab containers: the eight items and their start states, unchecked
// items' tabs taken out (pages alive), refusal, and the choices kept for the next start.

#include "modules/productwizard/productwizard.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace
{

// The eight item texts in the order the wizard lists its check boxes.
const QStringList Texts = {QStringLiteral("启用CAN播放功能"),  QStringLiteral("启用CAN升级功能"),
                           QStringLiteral("启用BLF转ASC功能"), QStringLiteral("启用DBC转CSV功能"),
                           QStringLiteral("启用消贷锁车功能"), QStringLiteral("启用疲劳驾驶功能"),
                           QStringLiteral("启用ECU OTA功能"),  QStringLiteral("启用条件触发功能")};
// Only the fourth item (DBC to CSV) starts unchecked; all others start checked.
const QList<bool> StartStates = {true, true, true, false, true, true, true, true};

// Stand-ins for the CAN tools (sending, periodic, playback, upgrade, BLF, DBC, data) and the feature
// hub (lock, fatigue, OTA, triggers, EOL).
struct Containers {
    // Seven tool tabs and five hub tabs, each a label, so indices match the comment above: tools 2
    // is playback and tools 5 is DBC, while hub 1 is fatigue and hub 3 is condition triggers.
    Containers()
    {
        for (int i = 0; i < 7; ++i)
            tools.addTab(new QLabel(QStringLiteral("tool %1").arg(i)), QStringLiteral("tool %1").arg(i));
        for (int i = 0; i < 5; ++i)
            hub.addTab(new QLabel(QStringLiteral("feature %1").arg(i)), QStringLiteral("feature %1").arg(i));
    }
    QTabWidget tools;
    QTabWidget hub;
};

// Reads the checked state of each item box, in the wizard's order, for comparison with
// StartStates.
QList<bool> states(const ProductWizard &wizard)
{
    QList<bool> out;
    for (QCheckBox *box : wizard.itemCheckBoxes())
        out.append(box->isChecked());
    return out;
}

} // namespace

class TestProductWizard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eightItemsInOrderWithStartStates();
    void uncheckedItemsLoseTheirTabs();
    void refusingReportsRefusal();
    void choicesAreRememberedForTheNextStart();
    void acceptedStartShowsTheWindow();
    void refusedStartEndsTheProgram();
    void presetAnswerSkipsTheWizard();
};

void TestProductWizard::initTestCase()
{
    qunsetenv(ProductWizard::PresetAnswerEnv); // the suite may run with a preset answer
}

void TestProductWizard::eightItemsInOrderWithStartStates()
{
    TestSupport::ScopedWorkDir dir;
    Containers c;
    // Items are registered before the wizard is built, and the wizard picks them up in its
    // constructor.
    ProductWizard::addStandardItems(&c.tools, &c.hub);
    ProductWizard wizard(QStringLiteral("Kestrel"), ProductWizard::wizardLayout());
    QCOMPARE(wizard.windowTitle(), QStringLiteral("Kestrel"));
    QStringList texts;
    for (QCheckBox *box : wizard.itemCheckBoxes())
        texts.append(box->text());
    QCOMPARE(texts, Texts);
    QCOMPARE(states(wizard), StartStates);
    QCOMPARE(wizard.buttonText(QWizard::FinishButton), QStringLiteral("完成"));
    QCOMPARE(wizard.buttonText(QWizard::CancelButton), QStringLiteral("取消"));

    // Items belong to the wizard they were registered for.
    ProductWizard next(QStringLiteral("Kestrel"), ProductWizard::wizardLayout());
    // A second wizard built without a new registration gets no items, so each registration serves
    // one wizard only.
    QVERIFY(next.itemCheckBoxes().isEmpty());
}

void TestProductWizard::uncheckedItemsLoseTheirTabs()
{
    TestSupport::ScopedWorkDir dir;
    Containers c;
    // Guarded pointers to the three pages that should go. They become null if a page is deleted,
    // which lets the test prove the pages survive.
    QPointer<QWidget> playback = c.tools.widget(2);
    QPointer<QWidget> dbc = c.tools.widget(5);
    QPointer<QWidget> fatigue = c.hub.widget(1);
    ProductWizard::addStandardItems(&c.tools, &c.hub);
    ProductWizard wizard(QStringLiteral("Kestrel"), ProductWizard::wizardLayout());
    QList<QObject *> disabled;
    // The handler removes the reported pages from both containers, in the same way the program
    // reacts to the signal.
    connect(&wizard, &ProductWizard::itemsDisabled, this, [&](const QList<QObject *> &pages) {
        disabled = pages;
        ProductWizard::removeTabs(pages, {&c.tools, &c.hub});
    });
    // Unchecking playback and fatigue, with DBC already unchecked by default, makes three disabled
    // pages.
    wizard.itemCheckBoxes().at(0)->setChecked(false); // playback
    wizard.itemCheckBoxes().at(5)->setChecked(false); // fatigue
    wizard.show();
    wizard.button(QWizard::FinishButton)->click();
    QCOMPARE(wizard.result(), int(QDialog::Accepted));

    // The disabled pages arrive in item order, not container order: playback, DBC, then fatigue.
    QCOMPARE(disabled, (QList<QObject *>{playback.data(), dbc.data(), fatigue.data()}));
    QCOMPARE(c.tools.count(), 5);
    QCOMPARE(c.hub.count(), 4);
    QCOMPARE(c.tools.indexOf(playback), -1);
    QCOMPARE(c.tools.indexOf(dbc), -1);
    QCOMPARE(c.hub.indexOf(fatigue), -1);
    QVERIFY(playback && dbc && fatigue); // the pages stay alive
    // The tabs after each removed one shift down: tools index 2 now holds tool 3, and hub index 1
    // holds feature 2.
    QCOMPARE(c.tools.tabText(2), QStringLiteral("tool 3"));
    QCOMPARE(c.hub.tabText(1), QStringLiteral("feature 2"));
}

void TestProductWizard::refusingReportsRefusal()
{
    TestSupport::ScopedWorkDir dir;
    Containers c;
    ProductWizard::addStandardItems(&c.tools, &c.hub);
    ProductWizard wizard(QStringLiteral("Kestrel"), ProductWizard::wizardLayout());
    QSignalSpy disabled(&wizard, &ProductWizard::itemsDisabled);
    wizard.itemCheckBoxes().at(1)->setChecked(false);
    // exec blocks, so the cancel click is queued to run from the wizard's own event loop.
    QTimer::singleShot(0, &wizard, [&] { wizard.button(QWizard::CancelButton)->click(); });
    QCOMPARE(wizard.exec(), 0);
    // A refusal emits no itemsDisabled signal and leaves all seven tool tabs, even though an item
    // was unchecked.
    QCOMPARE(disabled.size(), 0);
    QCOMPARE(c.tools.count(), 7);
    QVERIFY(!QFile::exists(ProductWizard::settingsPath())); // a refused wizard keeps nothing
}

void TestProductWizard::choicesAreRememberedForTheNextStart()
{
    TestSupport::ScopedWorkDir dir;
    Containers c;
    {
        // The first wizard lives in its own scope, so it is destroyed before the settings file is
        // checked and before the second wizard reads it.
        ProductWizard::addStandardItems(&c.tools, &c.hub);
        ProductWizard wizard(QStringLiteral("Kestrel"), ProductWizard::wizardLayout());
        wizard.itemCheckBoxes().at(3)->setChecked(true);  // DBC on
        wizard.itemCheckBoxes().at(6)->setChecked(false); // OTA off
        QTimer::singleShot(0, &wizard, [&] { wizard.button(QWizard::FinishButton)->click(); });
        QCOMPARE(wizard.exec(), int(QDialog::Accepted));
    }
    QVERIFY(QFile::exists(ProductWizard::settingsPath()));
    // Fresh containers and a new registration mirror a second program start.
    Containers fresh;
    ProductWizard::addStandardItems(&fresh.tools, &fresh.hub);
    ProductWizard next(QStringLiteral("Kestrel"), ProductWizard::wizardLayout());
    // Apart from the two changed items, the next start still shows the built-in start states.
    QList<bool> expected = StartStates;
    expected[3] = true;
    expected[6] = false;
    QCOMPARE(states(next), expected);
}

void TestProductWizard::acceptedStartShowsTheWindow()
{
    TestSupport::ScopedWorkDir dir;
    Containers c;
    QWidget window;
    // run shows the wizard modally and blocks, so this queued callback finds it as the active
    // modal widget and accepts it.
    QTimer::singleShot(0, this, [] {
        auto *wizard = qobject_cast<ProductWizard *>(QApplication::activeModalWidget());
        QVERIFY(wizard);
        wizard->itemCheckBoxes().at(7)->setChecked(false); // condition triggers off
        wizard->button(QWizard::FinishButton)->click();
    });
    QVERIFY(ProductWizard::run(&window, &c.tools, &c.hub));
    QVERIFY(window.isVisible());
    QCOMPARE(c.hub.count(), 4);
    // Turning off condition triggers leaves four hub tabs. DBC's default uncheck removes one tool
    // tab, leaving six.
    QCOMPARE(c.tools.count(), 6); // DBC starts unchecked
}

void TestProductWizard::refusedStartEndsTheProgram()
{
    TestSupport::ScopedWorkDir dir;
    Containers c;
    QWidget window;
    bool accepted = true;
    // As at start: the wizard runs from the window's event loop, which a refusal must end.
    QTimer::singleShot(0, this, [&] {
        // Queued before run is called, this inner timer fires inside the wizard's modal loop and
        // refuses it.
        QTimer::singleShot(0, this, [] {
            auto *wizard = qobject_cast<ProductWizard *>(QApplication::activeModalWidget());
            QVERIFY(wizard);
            wizard->button(QWizard::CancelButton)->click();
        });
        // run is called from inside the application event loop, as at program start, and a refusal
        // must make that loop return 0.
        accepted = ProductWizard::run(&window, &c.tools, &c.hub);
    });
    // If the refusal did not end the loop, this fallback exits with 99 after ten seconds, so the
    // compare below fails instead of hanging.
    QTimer::singleShot(10000, this, [] { QCoreApplication::exit(99); }); // the program would hang on
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!accepted);
    // After a refusal the window stays hidden and no tab is removed.
    QVERIFY(!window.isVisible());
    QCOMPARE(c.tools.count(), 7);
}

void TestProductWizard::presetAnswerSkipsTheWizard()
{
    TestSupport::ScopedWorkDir dir;
    {
        Containers c;
        QWidget window;
        // With the preset answer "accept", run returns true without showing a dialog.
        qputenv(ProductWizard::PresetAnswerEnv, "accept");
        QVERIFY(ProductWizard::run(&window, &c.tools, &c.hub)); // no dialog: it would block here
        QVERIFY(window.isVisible());
        QCOMPARE(c.tools.count(), 6); // the start state of "启用DBC转CSV功能" still applies
        // The preset answer applies start states but saves nothing, so no settings file appears.
        QVERIFY(!QFile::exists(ProductWizard::settingsPath()));
    }
    {
        Containers c;
        QWidget window;
        // With the preset answer "refuse", run returns false and must end the running event loop
        // with 0. The 99 fallback again turns a hang into a failure.
        qputenv(ProductWizard::PresetAnswerEnv, "refuse");
        QTimer::singleShot(0, this, [&] { QVERIFY(!ProductWizard::run(&window, &c.tools, &c.hub)); });
        QTimer::singleShot(10000, this, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!window.isVisible());
    }
    // The variable is cleared so other tests see the wizard run normally.
    qunsetenv(ProductWizard::PresetAnswerEnv);
}

QTEST_MAIN(TestProductWizard)
#include "test_productwizard.moc"
