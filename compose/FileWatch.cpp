#include "compose/FileWatch.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// File systems whose every change passes through this kernel, and so is
// reported. A network file system changes on other machines, FUSE in its
// own process, and a stacked one (overlay, eCryptfs) in the layers below.
bool ChangesAreReported(const QByteArray& path)
{
    struct statfs s {};
    if (::statfs(path.constData(), &s) != 0) return false;
    switch (static_cast<unsigned long>(s.f_type)) {
    case EXT4_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case 0x2fc12fc1UL: // zfs
    case 0x7366746eUL: // ntfs3
    case 0x3153464aUL: // jfs
    case 0xca451a4eUL: // bcachefs
        return true;
    default:
        return false;
    }
}

constexpr quint32 kFileChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder's entries coming and going, and attributes: its own (search
// permission) and its entries'.
constexpr quint32 kFolderChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

std::unique_ptr<FileWatch> FileWatch::Arm(const QString& fileName)
{
    if (!QAbstractEventDispatcher::instance()) return nullptr;
    const QFileInfo info(fileName);
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    // A symbolic link anywhere on the path names another path, whose folders
    // would need watching as well.
    if (info.canonicalFilePath() != path) return nullptr;

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<FileWatch> watch(new FileWatch(fd));
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QByteArray folder = "/";
    for (const QString& part : parts) {
        const QByteArray entry = QFile::encodeName(part);
        if (!ChangesAreReported(folder) || !watch->Add(folder, kFolderChanges, entry)) return nullptr;
        if (!folder.endsWith('/')) folder += '/';
        folder += entry;
    }
    if (!ChangesAreReported(folder) || !watch->Add(folder, kFileChanges, {})) return nullptr;
    watch->notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(watch->notifier_.get(), &QSocketNotifier::activated, watch.get(), &FileWatch::TakeReports);
    return watch;
}

FileWatch::FileWatch(int fd) : fd_(fd)
{
}

FileWatch::~FileWatch()
{
    Stop();
}

bool FileWatch::Add(const QByteArray& path, quint32 mask, QByteArray entry)
{
    const int wd = ::inotify_add_watch(fd_, path.constData(), mask);
    if (wd < 0) return false;
    watched_.push_back({wd, std::move(entry)});
    return true;
}

void FileWatch::TakeReports()
{
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // A watch that cannot be read any more cannot vouch for anything.
        if (n <= 0) return Stop();
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            // Lost reports, a watch ended, or one of the watched themselves
            // gone or moved.
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF))
                return Stop();
            for (const Watched& w : watched_) {
                if (w.wd != event->wd) continue;
                // The file itself, a folder's own attributes, or the entry
                // on the path; other entries in its folder do not matter.
                if (w.entry.isEmpty() || event->len == 0 || w.entry == QByteArray(event->name)) return Stop();
            }
        }
    }
}

void FileWatch::Stop()
{
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
