#pragma once
// pochifude-batch: one envelope per row of a list, composed by the same core
// as the window's preview and print, to one PDF or one print job.

#include "compose/EnvelopeDescription.h"
#include "print/Net.h"
#include "print/Carrier.h"
#include "print/Calibration.h"

#include <QPageLayout>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct BatchOptions {
    QString names;                 // the CSV file
    QString output;                // a PDF file, when printer is empty
    QString printer;               // a CUPS queue
    QPageSize paper = QPageSize(QPageSize::A4);
    bool landscape = false;
    bool borderless = false;       // to the paper's edges, where the printer takes it so
    std::optional<NetChoice> net;  // each envelope on a net on this sheet
    std::optional<CarrierChoice> carrier; // each envelope on this carrier sheet, taped on
    bool force = false;            // replace an existing output file
    bool allowClipping = false;    // print a text that runs past the page edge
    QString preview;               // a PNG of the first envelope instead of printing
    EnvelopeDescription envelope;  // texts, offsets and fonts; names per row
    QString background;
    QString guide;                 // a photo of the bought envelope, shown in --preview pictures only
    bool guideAsIs = false;        // the guide taken as it is, not straightened
    std::optional<PageShift> shift; // for this run, instead of the printer's stored one
    bool calibrationSheet = false;  // the calibration sheet instead of a list
    bool carrierGuide = false;      // the carrier's guide sheet instead of a list
    int waitSeconds = 120;          // how long to follow a printer's job; 0: hand it over and end
    bool help = false;
    bool version = false;
};

// What went wrong, in the user's language, on one line.
struct BatchError {
    QString message;
    int exitCode = 1;
};

// Whether messages are to be Japanese: the locale's language.
bool JapaneseMessages();

// The command line, without the program's name. Raises BatchError (exit
// code 2) for anything it does not understand.
BatchOptions ParseBatchArguments(const QStringList& arguments);

QString BatchUsage();
QString BatchVersion();
// Every option --help lists, as written ("--paper").
QStringList BatchOptionNames();

// What a run printed: the number of envelopes, and the spooler's id of the
// job when they went to a printer (0 for a PDF).
struct BatchResult {
    int envelopes = 0;
    int jobId = 0;
    QStringList warnings; // what did not stop the run, each on a line
};

// Prints every row, each page composed when the job reaches it, or the
// calibration sheet; progress(done, total) after each page, note(text) for
// what is worth knowing but not an error. Nothing is written or sent unless
// every row and the background can be read and every page composed whole
// (no text past the page edge, unless allowed). With a preview file, writes
// the first envelope as a picture there instead. Raises BatchError.
BatchResult RunBatch(const BatchOptions& options, const std::function<void(int, int)>& progress = {},
                     const std::function<void(const QString&)>& note = {});

// Removes the temporary file of a preview being written, if any: for a
// handler of a signal that ends the program (async-signal-safe).
void RemoveOpenPreviewFile() noexcept;

// The largest list of names read.
inline constexpr qint64 kMaxNamesBytes = 64 * 1024 * 1024;
