#pragma once
// Splitting a line into grapheme clusters and deciding, per cluster, whether
// it stands upright or lies on its side in a vertical line.

#include <QString>

#include <hb.h>

#include <vector>

enum class Turn { Upright, Sideways };

struct Cluster {
    int start = 0;  // UTF-16 index of the first code unit
    int end = 0;    // one past the last
    char32_t first = 0;
    Turn turn = Turn::Sideways;
    // The script of its first character that belongs to one; common for a
    // cluster of punctuation, digits, symbols or marks alone, which takes
    // the script of the text around it.
    hb_script_t script = HB_SCRIPT_COMMON;
};

// Whether a script is one a character belongs to in its own right rather
// than one it shares with any text (common, inherited, unknown).
bool OwnScript(hb_script_t script);

// In a vertical "@" face: East Asian Width F and W stand upright, A stands
// upright unless it is a Latin letter, everything else lies on its side; the
// en and em dash lie on their side to run along the column.
Turn VerticalTurnOf(char32_t c);

// The grapheme clusters of one text, found one at a time from any cluster
// boundary: an edit needs only those around it. In a face without "@"
// every cluster lies on its side.
class ClusterBreaks {
public:
    // text must outlive this object, and only one is used at a time: they
    // share one break iterator.
    ClusterBreaks(const QString& text, bool verticalFace);
    // The cluster that starts at the boundary start.
    Cluster At(int start);

private:
    const QString& text_;
    bool verticalFace_;
};

// The grapheme clusters of text, never split.
std::vector<Cluster> ItemizeClusters(const QString& text, bool verticalFace);
