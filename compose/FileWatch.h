#pragma once
// Knowing that a file is still the one read without asking the file system
// again: a slider step composes in a few microseconds, and on a virtual
// machine a single system call costs about as much again.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;

// The kernel's reports (inotify) of every change that could make a path name
// another file or give the file other contents or permissions: the file's
// own contents and attributes, and, in every folder from the root down, the
// entry the path goes through and the folder's own attributes. The reports
// are taken by the event loop of the thread that armed the watch, so a
// change counts once that loop has run after it: for a user, always before
// the next action reaches the window.
class FileWatch : public QObject {
public:
    // A watch on fileName, or nothing where its reports cannot be trusted to
    // cover every change: no event loop in this thread, a path that goes
    // through a symbolic link, a file system whose files may change behind
    // this kernel's back (network, FUSE and the like), or the kernel's limit
    // on watches reached. The caller then asks the file system each time.
    static std::unique_ptr<FileWatch> Arm(const QString& fileName);
    ~FileWatch() override;

    // Nothing was reported since the watch was armed.
    bool Unchanged() const { return fd_ >= 0; }

private:
    explicit FileWatch(int fd);
    bool Add(const QByteArray& path, quint32 mask, QByteArray entry);
    void TakeReports();
    void Stop();

    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // A watch descriptor and the one name in that folder that is on the
    // path; empty for the file itself, whose every report counts.
    struct Watched {
        int wd;
        QByteArray entry;
    };
    std::vector<Watched> watched_;
};
