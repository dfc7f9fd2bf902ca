// The desktop's notifications: a service of the test's own on a session
// bus of its own (the entry runs under dbus-run-session), on a connection
// apart from the window's, as a desktop's would be.

#include "ComposeFixture.h"
#include "Spooler.h"
#include "mainwindow/Notify.h"
#include "print/PageSetup.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTest>

// What a notification service is asked, and its signals on demand.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The parts of a call the tests compare. The replaced id, icon, hints and timeout are dropped.
    struct Shown {
        QString app, summary, body;
        QStringList actions;
    };
    std::vector<Shown> shown;

    // The object is exported before the name is claimed, so a caller that finds the name also
    // finds the object. Claiming fails if the name already has an owner, which is why tests check
    // Registered() first.
    FakeNotifications() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notifications")))
    {
        bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
        registered_ = bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // Giving up the name lets a later test start with no service on the bus, and frees the
    // connection name for the next instance.
    ~FakeNotifications() override
    {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
    }
    bool Registered() const { return registered_; }

    // The class declares no Qt signal, so the message is built by hand. It leaves on the
    // connection that owns the service name, and "default" matches the action key offered with the
    // notification.
    void Click(uint id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        bus_.send(signal);
    }

public slots:
    // The parameter types set the D-Bus signature that a caller has to match. Ids follow the
    // count: the first call returns 1 + 40 = 41, the second 42, so none is zero or repeated.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        shown.push_back({app, summary, body, actions});
        return uint(shown.size()) + 40;
    }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

// Where the desktop would open a URL: caught here.
class Opened : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by its name, which is given as a string to setUrlHandler, so it has to stay a slot.
    void Open(const QUrl& url) { urls << url; }
};

class NotifyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void savedPdfIsToldAndOpensWhenClicked();
    void printedJobIsTold();
    void nothingIsToldWithoutAService();
};

void NotifyTest::initTestCase()
{
    // A failure here keeps the test functions from running at all.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
}

void NotifyTest::savedPdfIsToldAndOpensWhenClicked()
{
    FakeNotifications service;
    QVERIFY(service.Registered());
    Opened opened;
    // URL handlers hold for the whole process, so this one is removed again at the end of the
    // test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "Open");
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    const QString chosen = f.dir.filePath(QStringLiteral("お年玉袋.pdf"));
    printer.SetPdfFile(chosen, QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    f.form.Button6Click(&f.form);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // Done before the checks, which leave the function on failure while the printer is a local.
    SetPrinter(nullptr);
    // The call arrives through the event loop, hence the retry. The size is settled before
    // shown[0] is read.
    QTRY_COMPARE(service.shown.size(), std::size_t(1));
    QCOMPARE(service.shown[0].summary, QStringLiteral("PDF に保存しました"));
    QCOMPARE(service.shown[0].body, QStringLiteral("お年玉袋.pdf"));
    QCOMPARE(service.shown[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("開く")}));
    // The entry is stored before Notify's reply is sent, so the sender may not know its id yet.
    // The wait lets the reply arrive before the click names it.
    QTest::qWait(200);
    // 41 is the id of the first notification, 1 + 40.
    service.Click(41);
    QTRY_COMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(chosen)});
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void NotifyTest::printedJobIsTold()
{
    REQUIRE_SPOOLER();
    FakeNotifications service;
    QVERIFY(service.Registered());
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    SetUpPrinter(printer, PrintTarget{QStringLiteral("PochifudeTestA4"), QString()}, QPageSize(QPageSize::A6),
                 QPageLayout::Portrait);
    f.form.Button6Click(&f.form);
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // The job number is needed twice below: to find the output file to delete and to build the
    // expected body.
    const int job = printer.LastJobId();
    QTRY_VERIFY_WITH_TIMEOUT(f.form.Button4->toolTip().endsWith(QStringLiteral("完了")), 60000);
    SetPrinter(nullptr);
    QFile::remove(JobPdf(job));
    QTRY_COMPARE(service.shown.size(), std::size_t(1));
    QCOMPARE(service.shown[0].summary, QStringLiteral("印刷しました"));
    QCOMPARE(service.shown[0].body, QStringLiteral("プリンター「PochifudeTestA4」のジョブ %1").arg(job));
    // Unlike a saved PDF, a printed job offers nothing to open.
    QVERIFY(service.shown[0].actions.isEmpty());
}

// No service: the print goes on at once, and nothing is started for it.
void NotifyTest::nothingIsToldWithoutAService()
{
    // Holds only if the services of the earlier tests have let go of the name.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    ComposeFixture f;
    TPrinter printer;
    SetPrinter(&printer);
    printer.SetPdfFile(f.dir.filePath(QStringLiteral("a.pdf")),
                       QPageLayout(QPageSize(QPageSize::A6), QPageLayout::Portrait, QMarginsF()));
    f.form.Button6Click(&f.form);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(f.form.Button4, Qt::LeftButton);
    // The click is handled synchronously, so a blocking wait on the bus, 25 seconds by default,
    // would show up in this time.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    SetPrinter(nullptr);
    QTest::qWait(300);
    QVERIFY(f.dialogs.errors.empty());
    // Checked again after the print, since a call to an unowned name can make the bus start a
    // service for it.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
}

QTEST_MAIN(NotifyTest)
#include "test_notify.moc"
