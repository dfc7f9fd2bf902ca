#pragma once
// The spooler's look-ups: which queues there are, what each offers (its
// papers and their margins), the state of a queue, and the hand-over of a
// job. Each goes over a connection with time limits, never over CUPS's
// default one, whose waits run to minutes: a spooler that cannot be reached
// or does not answer raises EPrinter (Kind::NoSpooler) within a few seconds.

#include "print/PrinterError.h"
#include "compose/SysUtils.h"

#include <QByteArray>
#include <QList>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct _http_s;

// A look-up of a queue serves what follows it within one press.
constexpr auto kLookUpLasts = std::chrono::seconds(2);

struct SpoolerConnectionClose {
    void operator()(_http_s* http) const;
};
using SpoolerConnection = std::unique_ptr<_http_s, SpoolerConnectionClose>;
// A connection for the questions of one press, with time limits.
SpoolerConnection ConnectToSpooler();

// The failure for a queue the spooler does not have.
EPrinter QueueNotFound(const QString& queue);

// The paper as a queue takes it, upright: its PWG media name, which CUPS
// maps onto the queue's own page size (or a custom size) by its dimensions.
QByteArray MediaName(const QPageSize& size);
// A paper of one's own as a PPD's custom page size in exact millimetres,
// upright: "Custom.80x110mm".
QByteArray CustomPageSize(const QPageSize& size);
// The same paper with no margins, as a job's media-col: CUPS picks the
// queue's borderless variant of the size, and the printer prints to the
// edges.
QByteArray BorderlessMediaCol(const QPageSize& size);

// The queues CUPS offers now.
QStringList PrinterQueues();
// The user's default queue, as CUPS's own tools find it; none when there is
// no default.
std::optional<QString> DefaultQueue();

// A paper a queue lists, upright, in hundredths of a millimetre as IPP
// gives it, with the printer's margins for it in millimetres (its own, not
// its borderless variant's).
struct MediaSize {
    int width = 0, length = 0;
    QMarginsF margins;
    // The printer also lists it without margins: a paper it prints to the
    // edges when asked to.
    bool borderless = false;
};
// The page of its own a driver prints a paper borderless on, by the name
// its PPD gives it: the paper's size (Epson's "TA4"), or larger, centred
// on the paper so that the ink runs past every edge (HP's "Hagaki.FB").
// The paper and that page, upright, in hundredths of a millimetre.
struct BorderlessPage {
    int width = 0, length = 0;
    int pageWidth = 0, pageLength = 0;
    QByteArray pageSizeName;
};
// A range of custom sizes a queue takes, upright, in hundredths of a
// millimetre.
struct MediaRange {
    int minWidth = 0, maxWidth = 0, minLength = 0, maxLength = 0;
};

// The papers a queue takes and where its printer can put ink on each: its
// listed sizes, and the ranges of custom sizes with their margins.
struct QueueMedia {
    // The paper and orientation the queue starts with, within that paper's
    // margins.
    QPageLayout defaultLayout;
    std::vector<MediaSize> sizes;
    std::vector<BorderlessPage> borderlessPages;
    std::vector<MediaRange> ranges;
    QMarginsF rangeMargins;
    // Whether the queue says which sizes it takes at all; one that does not
    // is sent anything, within its default paper's margins.
    bool listed = false;
    // Options every job on the queue carries so that its driver prints the
    // page as laid out (Gutenprint's would otherwise shrink it), and those
    // a borderless page adds.
    std::vector<std::pair<QByteArray, QByteArray>> driverOptions;
    std::vector<std::pair<QByteArray, QByteArray>> borderlessOptions;
    // The margins are a safe guess, not the driver's own word
    // (GuessedMarginsNote says so).
    bool marginsGuessed = false;

    // The printer's margins on paper, upright; nothing when it cannot take
    // the paper.
    std::optional<QMarginsF> MarginsFor(const QPageSize& paper) const;
    bool Takes(const QPageSize& paper) const { return MarginsFor(paper).has_value(); }
    // Whether paper is one of the sizes it lists (not only within a range
    // of custom sizes).
    bool Lists(const QPageSize& paper) const;
    // Whether the printer lists paper also as borderless (to its edges),
    // or prints it borderless on a larger page.
    bool TakesBorderless(const QPageSize& paper) const;
    // The driver's own page for paper printed borderless; nothing where
    // the spooler is left to choose it.
    std::optional<BorderlessPage> BorderlessPageFor(const QPageSize& paper) const;
    // Why the printer cannot take paper and what to do instead, in
    // Japanese; empty when it can.
    QString Refusal(const QPageSize& paper) const;
};

// What the user is told of margins guessed for a queue's papers.
QString GuessedMarginsNote(bool english);

// What a queue offers: the papers it lists, and the layout it starts with,
// its default paper and orientation within its printer margins.
struct QueuePapers {
    QList<QPageSize> papers;
    QPageLayout defaultLayout;
    QueueMedia media;
};
// Raises EPrinter (Kind::QueueNotFound) when there is no such queue.
QueuePapers PapersOf(const QString& queue);
// The papers a queue takes, in one question: nothing when there is no such
// queue.
std::optional<QueueMedia> QueueMediaOf(const QString& queue);
// The same, raising EPrinter (Kind::QueueNotFound) when there is no such
// queue.
QueueMedia MediaOf(const QString& queue);
// The media of a recorded printer-attributes answer (the IPP message the
// spooler sends for a queue, kept in a file by RecordMedia), read as
// QueueMediaOf reads a live one: each driver's answer can be kept and
// read again. Nothing when the file holds no such answer.
std::optional<QueueMedia> RecordedMedia(const QString& file);
// Keeps queue's answer in file; false when there is no such queue or the
// file cannot be written. Raises EPrinter when the spooler cannot be asked.
bool RecordMedia(const QString& queue, const QString& file);
// The layout alone: nothing when there is no such queue.
std::optional<QPageLayout> QueueDefaultLayout(const QString& queue);
// The same, raising EPrinter (Kind::QueueNotFound) when there is no such
// queue.
QPageLayout DefaultLayoutFor(const QString& queue);

// Whether a queue takes jobs now; nothing when there is no such queue.
struct QueueStatus {
    bool stopped = false;
    bool accepting = true;
    bool raw = false; // no driver: a PDF would reach the printer as it is
};
std::optional<QueueStatus> AskQueueStatus(_http_s* http, const QString& queue);

// Hands the file over to queue as one job with the options given; the
// job's id. Raises EPrinter (Kind::JobRefused) when the job is not taken.
int SubmitJob(_http_s* http, const QString& queue, const QString& fileName, const QString& title,
              const std::vector<std::pair<QByteArray, QByteArray>>& options);

// Where a job is and what its printer says, as the spooler reports it.
struct JobStatus {
    int state = 0;  // the IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped, 7 cancelled,
                    // 8 aborted, 9 completed; 0 when the spooler does not know the job
    int sheets = 0; // sheets done, as far as the spooler knows
    QStringList jobReasons;
    bool printerStopped = false;
    int printerState = 0;       // the IPP printer-state: 3 idle, 4 processing, 5 stopped
    QStringList printerReasons; // without "none"
    QString printerMessage;
    QString deviceUri;          // where the queue sends its jobs
};
// Asks the spooler, in one exchange with a deadline. Raises EPrinter
// (Kind::NoSpooler) when it does not answer.
JobStatus AskJobStatus(const QString& queue, int id);

// What keeps a printer from printing, from its state. NotResponding is
// never in the spooler's state: PrinterSilence finds it.
enum class PrinterProblem { None, Unreachable, Stopped, MediaEmpty, MediaJam, MarkerEmpty, CoverOpen, NotResponding };
PrinterProblem ProblemIn(const JobStatus& status);

// What a printer did when asked for its state at its own address.
enum class DirectAnswer {
    Answered,    // it answered, whatever it said
    Silent,      // it took the connection and said nothing within the limit
    Unreachable, // no connection (off, or not there)
    CannotAsk,   // not an address that can be asked directly (dnssd, usb, a file, ...)
};
// Whether a queue's device URI names a printer that can be asked directly:
// ipp or ipps, as a driverless queue made for a printer's address has.
bool CanAskDirectly(const QString& deviceUri);
// Asks the printer at deviceUri for its state, in one exchange within
// limit.
DirectAnswer AskPrinterDirectly(const QString& deviceUri, std::chrono::milliseconds limit);

// Tells a printer that has stopped answering from a slow one. A printer
// that hangs once it has taken the job's connection (frozen, its firmware
// stuck) looks to the spooler like one printing: the job stays processing
// and the spooler's words stay as they were, for minutes. So, while the
// spooler says it is printing, the printer itself is asked at its own
// address, on a thread of its own, and the printer counts as not responding
// only when it has said nothing to several questions over a while and
// nothing the spooler tells has moved meanwhile. A printer that answers,
// however slowly it prints, never counts; one that cannot be asked
// directly (dnssd, usb) never either.
class PrinterSilence {
public:
    // A printer answers a question on its state at once, even while it
    // prints: three in a row left unanswered for three seconds each, over
    // ten seconds at least, is one that has stopped answering.
    PrinterSilence(std::chrono::milliseconds answerLimit = std::chrono::seconds(3),
                   std::chrono::milliseconds silenceLimit = std::chrono::seconds(10), int questions = 3);
    ~PrinterSilence();
    PrinterSilence(const PrinterSilence&) = delete;
    PrinterSilence& operator=(const PrinterSilence&) = delete;

    // The spooler's latest words on the job: asks the printer when a
    // question is due and takes in the last answer. Never waits.
    void Update(const JobStatus& status);
    // The printer has not answered for the silence limit.
    bool NotResponding() const;
    // It has not answered the questions so far (none when it has, or was
    // not asked); for how many seconds.
    std::optional<int> SilentSeconds() const;
    // It answered the last question put to it.
    bool Answering() const { return answering_; }

private:
    struct Question;
    void Reset();

    std::chrono::milliseconds answerLimit_, silenceLimit_;
    int questions_;
    std::unique_ptr<Question> asking_;
    QStringList seen_; // what the spooler said, to see whether anything moved
    std::optional<std::chrono::steady_clock::time_point> silentSince_, lastAsked_;
    int unanswered_ = 0;
    bool answering_ = false;
};
