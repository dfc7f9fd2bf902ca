#pragma once
// A printer's own error in where it puts the page, corrected by moving the
// page's content: a shift to the right and down, in millimetres, for each
// printer, paper and orientation, as the envelope is read (upright, the way
// the preview shows it) whatever way the printer turns the page. Kept in a
// small text file a person can read and mend:
//
//   # プリンター 用紙 向き 右へ(mm) 下へ(mm)
//   MyPrinter iso_a5_148x210mm 縦 1.5 -2.0
//
// A missing file means no shift; a line that cannot be read is ignored
// (and reported once a run), never a reason not to print.

#include <QPageLayout>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Millimetres, right and down; each within ±kMaxShift, in 0.1 mm steps.
struct PageShift {
    double right = 0;
    double down = 0;
    friend bool operator==(const PageShift&, const PageShift&) = default;
};
inline constexpr double kMaxShift = 20.0;

// The shift in tenths of a millimetre when it is one: both values finite
// and within ±kMaxShift once rounded to the step.
std::optional<PageShift> ValidShift(double right, double down);

// What a shift belongs to: the queue, the paper as the spooler names it
// (its PWG media name, so that a paper chosen by any name finds the same
// entry), and the orientation.
struct CalibrationKey {
    QString queue;
    QString media;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    friend bool operator==(const CalibrationKey&, const CalibrationKey&) = default;
};
CalibrationKey KeyFor(const QString& queue, const QPageSize& paper, QPageLayout::Orientation orientation);

// $XDG_CONFIG_HOME/pochifude/calibration, or under $HOME/.config; empty
// when neither is set.
QString CalibrationFile();

class Calibration {
public:
    // The file as it is now. Missing: no entries. Unreadable or damaged
    // lines: those entries missing, the trouble kept for Warning().
    static Calibration Read(const QString& file = CalibrationFile());

    // The stored shift, none when nothing is stored.
    PageShift ShiftFor(const CalibrationKey& key) const;
    // Stores shift, rounded to the step, for key; no shift (or one out of
    // range) removes the entry.
    void Set(const CalibrationKey& key, PageShift shift);
    // Writes what Set changed into the file as it is now, under a lock on
    // a companion file (calibration.lock) that every save takes, and
    // replaces it whole, never leaving half of it. Lines it could not read
    // stay in it as comments; a file it could not read at all, or with a
    // line that is not UTF-8 or ends in a lone CR, is left alone. Raises
    // EPrinter.
    void Write() const;

    // What was wrong with the file, in Japanese (the window's language) or
    // English, for the entries not yet reported in this run; empty when
    // there is nothing new. Each damaged line is reported by the first
    // caller that meets it.
    QString TakeWarning(bool english = false) const;

private:
    struct Line {
        QString text;         // as read, for comments and damaged lines
        bool damaged = false;
        bool entry = false;
        CalibrationKey key;
        PageShift shift;
    };
    QString file_;
    QString unreadable_;   // why the file could not be read at all
    QString unreadableEnglish_;
    QString notRewritten_; // why it is read but never written back
    std::vector<Line> lines_;
    std::vector<std::pair<CalibrationKey, PageShift>> changes_; // what Set did, in order
};
