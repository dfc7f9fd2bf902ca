#pragma once
// What the batch program reads and writes as files: the list, read whole
// within a limit; the output's name, checked before anything is composed;
// the preview's PNG, written under a temporary name and moved into place;
// and the messages for each of these that go wrong.

#include "batch/Batch.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> IdOf(const QString& fileName);

// The list's bytes, never more than kMaxNamesBytes (a device or a pipe may
// never end), and which file it is.
QByteArray ReadList(const QString& fileName, std::optional<FileId>& id);


// Whether fileName may take what the run writes (see OutputFiles.cpp), and
// the file that then takes it.
QString CheckTarget(const QString& fileName, bool force, const QString& example,
                    const std::vector<std::pair<std::optional<FileId>, BatchError>>& inputs,
                    bool mayBeStandardOutput);

// Writes the envelope as a PNG of the preview's size beside fileName, then
// moves it there: no half picture is ever left under the name.
class TMetafile;
void WritePreview(const TMetafile& picture, const QString& fileName, bool force);

// Removes the program's temporary files older than a day from folder.
void RemoveStaleTemporaryFiles(const QString& folder);

BatchError CannotWrite(const QString& fileName, int error);
BatchError Exists(const QString& fileName);

// What libpng finds wrong in a picture it writes to standard error itself,
// before Qt hears of it and raises it as an error; the batch program says
// what went wrong in its own words, so while pictures are decoded standard
// error leads nowhere. The program's own messages go to a copy of it.
class QuietStandardError {
public:
    QuietStandardError()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStandardError()
    {
        std::fflush(stderr);
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

