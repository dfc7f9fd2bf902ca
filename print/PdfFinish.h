#pragma once
// The last touch on a PDF that Qt wrote: each page the paper's exact size,
// and the program's name as its producer. Done on the file's own structure,
// in place: the cross-reference table gives each object, and only page
// objects and the document information, read as dictionaries, are changed;
// nothing inside a picture or a font is read as a page box. Each value
// keeps its length, so every offset stays true, and the file is read an
// object at a time, never whole.

#include "print/PdfText.h"

#include <QPageLayout>
#include <QString>

// The name every PDF of the program is made by (Qt writes the creator and
// the title as it is given them; the producer is its own).
inline const QString kPdfCreator = QStringLiteral("ポチフデ");

// Every page of the PDF at fd whose box is the one Qt wrote for layout
// (whole points) gets the paper's exact size, keeping Qt's top left corner,
// where device pixel (0, 0) lies; the producer becomes kPdfCreator; each
// page gets the words told to words for it, as invisible text. False when
// the file cannot be read or written back, or is not laid out as Qt writes
// it.
bool FinishPdf(int fd, const QPageLayout& layout, const PdfText* words = nullptr);
