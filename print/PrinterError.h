#pragma once
// What goes wrong in printing, for a person to read: the spooler, a queue,
// a job, a PDF file, a net or a carrier sheet that does not fit. Like the
// other errors (compose/SysUtils.h), it says what failed as a kind, the
// file or queue it concerns and the system's errno, so that the batch
// program can word it in its own language; Message is the window's.

#include "compose/SysUtils.h"

#include <QSize>
#include <QString>

// Who reads the words: the window's boxes and tooltip (Japanese, what to do
// there), or the command line (Japanese or English, the commands to type).
enum class Voice { Window, CommandLine };

// Why a file cannot be written (errno error), and for the command line what
// to do about it.
QString WriteReason(int error, Voice voice, bool english = false);

// Printing failed: no usable printer, a queue that refuses the job.
class EPrinter : public Exception {
public:
    enum class Kind {
        Other,
        NoSpooler,     // CUPS cannot be reached or does not answer in time
        QueueNotFound,
        QueueStopped,
        QueueRefusing, // not accepting jobs
        JobRefused,    // the job was not taken
        JobNotConfirmed, // the document was not confirmed; error: the job's id
        CannotWrite,   // error: errno, 0 when unknown
        Exists,        // the file is there already
        NotAFile,      // a folder, device, pipe or socket where a file goes
        NetDoesNotFit, // subject: the front's paper, too large for a net on the sheet
        CarrierDoesNotFit, // subject: the front's paper, larger than the carrier sheet's printable area
        RawQueue,      // the queue has no driver: the printer would get the PDF as it is
    };
    explicit EPrinter(QString message, Kind kind = Kind::Other, QString subject = {}, int error = 0)
        : Exception(std::move(message)), kind(kind), subject(std::move(subject)), error(error)
    {
    }
    Kind kind;
    QString subject; // the queue or the file
    int error;
    QSize size;      // NetDoesNotFit, CarrierDoesNotFit: the largest front that fits, in mm (empty: none)
    QString detail;  // JobRefused: the spooler's own reason, as it gives it
};

// What e says to whom reads it: the window's message as raised, or for the
// command line, in Japanese or English, what failed and the command or
// option that helps. sheet: the sheet nets go on, when they do.
QString PrinterErrorText(const EPrinter& e, Voice voice, bool english = false, const QString& sheet = {});
