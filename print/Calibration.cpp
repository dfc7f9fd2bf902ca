#include "print/Calibration.h"

#include "compose/SysUtils.h"
#include "print/Printer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>
#include <set>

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
    return QString::number(value == 0 ? 0.0 : value, 'f', 1);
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
    // A relative folder is not one, by the base directory rules.
    if (folder.isEmpty() || QDir::isRelativePath(folder)) folder = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(folder).filePath(QStringLiteral("pochifude/calibration"));
}

Calibration Calibration::Read(const QString& file)
{
    Calibration calibration;
    calibration.file_ = file;
    const QFileInfo info(file);
    if (!info.exists()) return calibration;
    // A folder or a pipe in its place is not read (a pipe would never end).
    QFile in(file);
    if (!info.isFile() || !in.open(QIODevice::ReadOnly)) {
        calibration.unreadable_ = !info.isFile() ? QStringLiteral("ふつうのファイルではありません") : in.errorString();
        return calibration;
    }
    const QByteArray bytes = in.read(kMaxFileSize + 1);
    if (in.error() != QFileDevice::NoError) {
        calibration.unreadable_ = in.errorString();
        return calibration;
    }
    if (bytes.size() > kMaxFileSize) {
        calibration.unreadable_ = QStringLiteral("大きすぎます");
        return calibration;
    }
    QStringList texts = QString::fromUtf8(bytes).split(u'\n');
    if (texts.back().isEmpty()) texts.removeLast(); // the last line's end
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (QString& text : texts) {
        if (text.endsWith(u'\r')) text.chop(1);
        Line line;
        line.text = text;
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
}

void Calibration::Write() const
{
    const QString& file = file_;
    auto failed = [&file](const QString& reason) {
        return EPrinter(QStringLiteral("印刷位置の補正を「%1」に保存できません: %2").arg(file, reason));
    };
    // What could not be read is not known, and not replaced.
    if (!unreadable_.isEmpty()) throw failed(QStringLiteral("今のファイルを読めません (%1)").arg(unreadable_));
    QString text;
    if (lines_.empty() || lines_.front().text != kHeader) {
        text += kHeader + QStringLiteral("\n# プリンター 用紙 向き(縦/横) 右へ(mm) 下へ(mm)   -20.0 から 20.0 まで\n");
    }
    for (const Line& line : lines_) {
        // Kept for whoever wrote it, but no longer read or reported.
        if (line.damaged) text += QStringLiteral("# 読めない行: ");
        text += line.text + u'\n';
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) throw failed(QStringLiteral("フォルダーを作れません"));
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) throw failed(out.errorString());
    out.write(text.toUtf8());
    if (!out.commit()) throw failed(out.errorString());
}

QString Calibration::TakeWarning() const
{
    if (!unreadable_.isEmpty()) {
        if (!FirstReport(file_ + u'\n' + unreadable_)) return QString();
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
    return QStringLiteral("印刷位置の補正「%1」の %2 行目%3は読めないため、使わずに印刷します")
        .arg(file_, numbers.join(QStringLiteral("、")), count > kLinesNamed ? QStringLiteral("ほか") : QString());
}
