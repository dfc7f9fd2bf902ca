/*
 * Sends desktop notifications over the session bus and opens a saved file when its notification is
 * clicked. Notify checks that the service is there, sends the call and returns; the reply arrives
 * later with the id the service gave. Actions keeps that id with the file name, looks it up when
 * the service reports a click, and drops it when the notification closes.
 */
#include "mainwindow/Notify.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kOpen = QStringLiteral("default");

// The notifications that open a file when clicked, by the id the service
// gave them; it answers on the same connection.
class Actions : public QObject {
    Q_OBJECT
public:
    static Actions& Instance()
    {
        static Actions* actions = new Actions(QCoreApplication::instance());
        return *actions;
    }

    void Expect(uint id, const QString& fileName) { files_.insert(id, fileName); }

public slots:
    void ActionInvoked(uint id, const QString& action)
    {
        const auto it = files_.constFind(id);
        // The service's signals may also concern other programs' notifications, so an id not
        // stored here is ignored.
        if (it == files_.constEnd() || action != kOpen) return;
        QDesktopServices::openUrl(QUrl::fromLocalFile(*it));
    }
    void NotificationClosed(uint id, uint) { files_.remove(id); }

private:
    explicit Actions(QObject* parent) : QObject(parent)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The string-based SLOT form finds these methods through the meta-object, which is why the
        // class needs Q_OBJECT and the moc include at the end.
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
    }

    QHash<uint, QString> files_;
};

// Sends one notification without waiting for it: a service that is not
// there, or slow, never holds up the window.
void Notify(const QString& summary, const QString& body, const QString& opens)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return;
    // Asked of the bus itself, which answers at once: no service is started
    // for it.
    const QDBusReply<bool> there = bus.interface()->isServiceRegistered(kService);
    if (!there.isValid() || !there.value()) return;
    QStringList actions;
    if (!opens.isEmpty()) {
        // Created before the call goes out, so that it is already listening when the notification
        // can be clicked.
        Actions::Instance();
        actions << kOpen << QStringLiteral("開く");
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The argument types form the D-Bus signature, hence the explicit uint and int. The 0 replaces
    // no earlier notification, and -1 leaves the display time to the service.
    call << QStringLiteral("ポチフデ") << uint(0) << QStringLiteral("org.pochifude.Pochifude") << summary << body
         << actions << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("org.pochifude.Pochifude")}}
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, opens] {
        const QDBusPendingReply<uint> reply = *watcher;
        // The id is known only now. After an error or the 5 second timeout nothing is stored.
        // opens is captured by value because Notify has long returned.
        if (!opens.isEmpty() && reply.isValid()) Actions::Instance().Expect(reply.value(), opens);
        watcher->deleteLater();
    });
}

} // namespace

void NotifySaved(const QString& fileName)
{
    // The body shows the bare file name, while the full path is kept for opening.
    Notify(QStringLiteral("PDF に保存しました"), QFileInfo(fileName).fileName(), fileName);
}

void NotifyPrinted(const QString& queue, int id)
{
    Notify(QStringLiteral("印刷しました"), QStringLiteral("プリンター「%1」のジョブ %2").arg(queue).arg(id), QString());
}

#include "Notify.moc"
