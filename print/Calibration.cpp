#include "print/Calibration.h"

#include "compose/SysUtils.h"
#include "print/Papers.h"
#include "print/Printer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>

#include <QStringDecoder>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Larger than any file of entries a person keeps; what is beyond it is not
// read at every print.
constexpr qint64 kMaxFileSize = 1 << 20;
// Damaged lines named in a warning before "ほか".
constexpr int kLinesNamed = 5;

const QString kHeader = QStringLiteral("# ポチフデ: 印刷位置の補正 (プリンター・用紙・向きごと)");
const QString kPortrait = QStringLiteral("縦");
const QString kLandscape = QStringLiteral("横");

QString Number(double value)
{
    // No "-0.0" for a shift that rounds to nothing.
    return Millimetres(value);
}

QString EntryText(const CalibrationKey& key, PageShift shift)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(key.queue, key.media, key.orientation == QPageLayout::Landscape ? kLandscape : kPortrait,
             Number(shift.right), Number(shift.down));
}

// The warnings given in this run, so that each is given once.
QMutex reportedMutex;
std::set<QString> reported;

bool FirstReport(const QString& what)
{
    const QMutexLocker lock(&reportedMutex);
    return reported.insert(what).second;
}

// An advisory lock on a file beside the calibration, held while it lives:
// a save waits a few seconds for another to end, then gives up saying so.
class Lock {
public:
    template <typename Failed>
    Lock(const QString& fileName, const Failed& failed)
    {
        fd_ = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0) throw failed(QString::fromLocal8Bit(std::strerror(errno)));
        for (int waited = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += kLockStepMs) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const int error = errno;
                ::close(fd_);
                throw failed(QString::fromLocal8Bit(std::strerror(error)));
            }
            if (waited >= kLockWaitMs) {
                ::close(fd_);
                throw failed(QStringLiteral("ほかのプログラムが保存中のまま終わりません。しばらくしてからもう一度保存してください"));
            }
            ::usleep(kLockStepMs * 1000);
        }
    }
    ~Lock() { ::close(fd_); } // closing releases the lock
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    static constexpr int kLockStepMs = 10;
    static constexpr int kLockWaitMs = 5000;
    int fd_ = -1;
};
// A size of one's own as a person writes it, "custom_60x95mm", is the
// spooler's "custom_60x95mm_60x95mm".
QString FullMediaName(const QString& media)
{
    static const QRegularExpression shortCustom(QStringLiteral("^custom_([0-9.]+x[0-9.]+(?:mm|in))$"));
    const QRegularExpressionMatch m = shortCustom.match(media);
    return m.hasMatch() ? QStringLiteral("custom_%1_%1").arg(m.captured(1)) : media;
}

} // namespace

std::optional<PageShift> ValidShift(double right, double down)
{
    if (!std::isfinite(right) || !std::isfinite(down)) return std::nullopt;
    const PageShift shift{std::round(right * 10) / 10, std::round(down * 10) / 10};
    if (std::abs(shift.right) > kMaxShift || std::abs(shift.down) > kMaxShift) return std::nullopt;
    return shift;
}

CalibrationKey KeyFor(const QString& queue, const QPageSize& paper, QPageLayout::Orientation orientation)
{
    return CalibrationKey{queue, QString::fromLatin1(MediaName(paper)), orientation};
}

QString CalibrationFile()
{
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative folder is not one, by the base directory rules; without a
    // home either there is no place of the user's (not "/.config").
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || QDir::isRelativePath(home)) return QString();
        folder = QDir(home).filePath(QStringLiteral(".config"));
    }
    return QDir(folder).filePath(QStringLiteral("pochifude/calibration"));
}

Calibration Calibration::Read(const QString& file)
{
    Calibration calibration;
    calibration.file_ = file;
    if (file.isEmpty()) return calibration;
    const QFileInfo info(file);
    if (!info.exists()) return calibration;
    // A folder or a pipe in its place is not read (a pipe would never end).
    QFile in(file);
    if (!info.isFile() || !in.open(QIODevice::ReadOnly)) {
        calibration.unreadable_ = !info.isFile() ? QStringLiteral("ふつうのファイルではありません") : in.errorString();
        calibration.unreadableEnglish_ = !info.isFile() ? QStringLiteral("not a regular file") : in.errorString();
        return calibration;
    }
    const QByteArray bytes = in.read(kMaxFileSize + 1);
    if (in.error() != QFileDevice::NoError) {
        calibration.unreadable_ = calibration.unreadableEnglish_ = in.errorString();
        return calibration;
    }
    if (bytes.size() > kMaxFileSize) {
        calibration.unreadable_ = QStringLiteral("大きすぎます");
        calibration.unreadableEnglish_ = QStringLiteral("too large");
        return calibration;
    }
    // A line ends at LF, CR LF or a lone CR, as any editor wrote it; a line
    // that is not UTF-8 cannot be read, and the rest still is. Either kind
    // of file is only read: written back, its lines would change.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = start;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        const QByteArray raw = bytes.mid(start, end - start);
        start = end + 1;
        if (end < bytes.size() && bytes[end] == '\r') {
            if (end + 1 < bytes.size() && bytes[end + 1] == '\n') {
                ++start;
            } else if (calibration.notRewritten_.isEmpty()) {
                calibration.notRewritten_ = QStringLiteral("行の終わりが CR だけの行があります");
            }
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(raw);
        Line line;
        line.text = text;
        if (utf8.hasError()) {
            line.damaged = true;
            calibration.notRewritten_ = QStringLiteral("UTF-8 ではない文字があります");
            calibration.lines_.push_back(line);
            continue;
        }
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(u'#')) {
            const QStringList fields = trimmed.split(blanks);
            bool rightOk = false, downOk = false;
            const QLocale c = QLocale::c();
            std::optional<PageShift> shift;
            if (fields.size() == 5 && (fields[2] == kPortrait || fields[2] == kLandscape))
                shift = ValidShift(c.toDouble(fields[3], &rightOk), c.toDouble(fields[4], &downOk));
            if (shift && rightOk && downOk) {
                line.entry = true;
                line.key = CalibrationKey{fields[0], FullMediaName(fields[1]),
                                          fields[2] == kLandscape ? QPageLayout::Landscape : QPageLayout::Portrait};
                line.shift = *shift;
            } else {
                line.damaged = true;
            }
        }
        calibration.lines_.push_back(line);
    }
    return calibration;
}

PageShift Calibration::ShiftFor(const CalibrationKey& key) const
{
    // The last entry for a key counts, as a person appending a line expects.
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
        if (line->entry && line->key == key) return line->shift;
    return PageShift{};
}

void Calibration::Set(const CalibrationKey& key, PageShift shift)
{
    shift = ValidShift(shift.right, shift.down).value_or(PageShift{});
    bool placed = false;
    for (auto line = lines_.begin(); line != lines_.end();) {
        if (line->entry && line->key == key && !placed && shift != PageShift{}) {
            *line = Line{EntryText(key, shift), false, true, key, shift};
            placed = true;
        } else if (line->entry && line->key == key) {
            line = lines_.erase(line);
            continue;
        }
        ++line;
    }
    if (!placed && shift != PageShift{}) lines_.push_back(Line{EntryText(key, shift), false, true, key, shift});
    changes_.emplace_back(key, shift);
}

void Calibration::Write() const
{
    const QString& file = file_;
    auto failed = [&file](const QString& reason) {
        return EPrinter(QStringLiteral("印刷位置の補正を「%1」に保存できません: %2").arg(file, reason));
    };
    if (file.isEmpty()) {
        throw EPrinter(QStringLiteral("印刷位置の補正の保存先がありません: 環境変数 HOME も XDG_CONFIG_HOME も設定されていません。"
                                      "XDG_CONFIG_HOME に保存先のフォルダーを設定してください"));
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) throw failed(QStringLiteral("フォルダーを作れません"));
    // Another save, in this program or another, reads and writes the same
    // file: each holds the lock from its read to its write, and writes its
    // own changes into the file as it is then, so no save loses another's.
    const Lock lock(file + QStringLiteral(".lock"), failed);
    Calibration now = Read(file);
    // What could not be read is not known, and not replaced.
    if (!now.unreadable_.isEmpty()) throw failed(QStringLiteral("今のファイルを読めません (%1)").arg(now.unreadable_));
    if (!now.notRewritten_.isEmpty()) {
        throw failed(QStringLiteral("%1。書き直すと元に戻せなくなるため、このファイルは書き換えません。"
                                    "UTF-8 (行の終わりは LF) で保存し直すか、ファイルを削除してからもう一度保存してください")
                         .arg(now.notRewritten_));
    }
    for (const auto& [key, shift] : changes_) now.Set(key, shift);
    QString text;
    if (now.lines_.empty() || now.lines_.front().text != kHeader) {
        text += kHeader + QStringLiteral("\n# プリンター 用紙 向き(縦/横) 右へ(mm) 下へ(mm)   -20.0 から 20.0 まで\n");
    }
    for (const Line& line : now.lines_) {
        // Kept for whoever wrote it, but no longer read or reported.
        if (line.damaged) text += QStringLiteral("# 読めない行: ");
        text += line.text + u'\n';
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) throw failed(out.errorString());
    out.write(text.toUtf8());
    if (!out.commit()) throw failed(out.errorString());
}

QString Calibration::TakeWarning(bool english) const
{
    if (!unreadable_.isEmpty()) {
        if (!FirstReport(file_ + u'\n' + unreadable_)) return QString();
        if (english) {
            return QStringLiteral("the printer calibration %1 cannot be read (%2): printing without a shift")
                .arg(file_, unreadableEnglish_);
        }
        return QStringLiteral("印刷位置の補正「%1」を読めないため、補正なしで印刷します (%2)").arg(file_, unreadable_);
    }
    QStringList numbers;
    int count = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!lines_[i].damaged || !FirstReport(QStringLiteral("%1\n%2\n%3").arg(file_).arg(i).arg(lines_[i].text)))
            continue;
        if (++count <= kLinesNamed) numbers << QString::number(i + 1);
    }
    if (numbers.isEmpty()) return QString();
    if (english) {
        return QStringLiteral("line%1 %2%3 of the printer calibration %4 cannot be read and %5 not used")
            .arg(count > 1 ? QStringLiteral("s") : QString(), numbers.join(QStringLiteral(", ")),
                 count > kLinesNamed ? QStringLiteral(" and more") : QString(), file_,
                 count > 1 ? QStringLiteral("are") : QStringLiteral("is"));
    }
    return QStringLiteral("印刷位置の補正「%1」の %2 行目%3は読めないため、使わずに印刷します")
        .arg(file_, numbers.join(QStringLiteral("、")), count > kLinesNamed ? QStringLiteral("ほか") : QString());
}
