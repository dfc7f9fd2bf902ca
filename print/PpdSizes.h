#pragma once
// The page sizes a queue's PPD lists, read once from its text: what a
// driver calls each size, how large it is, and whether it prints it to its
// edges.

#include <QByteArray>

#include <vector>

struct PpdPageSize {
    QByteArray name;       // "A4", "w283h420", "Hagaki.FB", "TA4"
    int width = 0, length = 0; // as the PPD gives them, in hundredths of a millimetre
    bool toEdges = false;  // its *ImageableArea is the whole page
};

std::vector<PpdPageSize> PpdPageSizes(const QByteArray& ppd);

// The PPD's name for the size of width × length hundredths of a
// millimetre (within half a millimetre, either way round); empty when it
// has none.
QByteArray PpdPageSizeName(const std::vector<PpdPageSize>& sizes, int width, int length);
