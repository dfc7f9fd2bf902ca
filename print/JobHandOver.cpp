// A job handed over to the spooler and followed there: the queue's state,
// the job's creation, its document and confirmation, its state, its
// cancellation.

#include "print/SpoolerExchange.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

using namespace spooler;

std::optional<QueueStatus> AskQueueStatus(_http_s* http, const QString& queue)
{
    std::optional<IppPtr> attributes;
    try {
        attributes = QueueAttributes(http, queue, {"printer-state", "printer-is-accepting-jobs", "printer-make-and-model"});
    } catch (const EPrinter& e) {
        throw EPrinter(QStringLiteral("プリンター「%1」の状態を確認できません: %2").arg(queue, e.Message),
                       EPrinter::Kind::NoSpooler, SpoolerName());
    }
    if (!attributes) return std::nullopt;
    QueueStatus status;
    ipp_attribute_t* printerState = ippFindAttribute(attributes->get(), "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting = ippFindAttribute(attributes->get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    status.stopped = ippGetInteger(printerState, 0) == IPP_PSTATE_STOPPED;
    status.accepting = !accepting || ippGetBoolean(accepting, 0);
    // What CUPS calls a queue without a driver (lpadmin -m raw, or none):
    // it hands the printer the document as it is.
    ipp_attribute_t* model = ippFindAttribute(attributes->get(), "printer-make-and-model", IPP_TAG_TEXT);
    status.raw = model && QString::fromUtf8(ippGetString(model, 0, nullptr)) == QLatin1String("Local Raw Printer");
    return status;
}

namespace {

// A job of queue's as the spooler names it for a request.
void AddPrinter(ipp_t* request, const QString& queue)
{
    const QByteArray name = queue.section(u'/', 0, 0).toUtf8();
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     name.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
}

// Cancels a job whose document the spooler did not confirm, over a
// connection of its own (the job's may be shut); whether it was.
bool CancelJob(const QString& queue, int id)
{
    try {
        const HttpPtr http = Connect(kLookUpAnswerSeconds);
        IppPtr request(ippNewRequest(IPP_OP_CANCEL_JOB));
        AddPrinter(request.get(), queue);
        ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        const IppPtr answer = Ask(http.get(), std::move(request));
        return ippGetStatusCode(answer.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    } catch (const EPrinter&) {
        return false;
    }
}

} // namespace

int SubmitJob(_http_s* http, const QString& queue, const QString& fileName, const QString& title,
              const std::vector<std::pair<QByteArray, QByteArray>>& options)
{
    QFile document(fileName);
    if (!document.open(QIODevice::ReadOnly)) {
        throw EPrinter(QStringLiteral("印刷する文書を読めません: %1").arg(document.errorString()), EPrinter::Kind::Other,
                       queue);
    }
    const auto limit = kJobDeadline + std::chrono::milliseconds(document.size() * 1000 / kBytesPerSecond);
    const Deadline deadline(http, limit);

    // Create-Job: the job and its options, without the document.
    cups_option_t* list = nullptr;
    int count = 0;
    for (const auto& [option, value] : options) count = cupsAddOption(option.constData(), value.constData(), count, &list);
    IppPtr create(ippNewRequest(IPP_OP_CREATE_JOB));
    AddPrinter(create.get(), queue);
    const QByteArray titleBytes = title.toUtf8();
    ippAddString(create.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, titleBytes.constData());
    cupsEncodeOptions2(create.get(), count, list, IPP_TAG_OPERATION);
    cupsEncodeOptions2(create.get(), count, list, IPP_TAG_JOB);
    cupsFreeOptions(count, list);
    IppPtr created;
    try {
        created = Ask(http, std::move(create), limit);
    } catch (const EPrinter&) {
        throw EPrinter(QStringLiteral("印刷の管理サービス (CUPS) が応答しませんでした。ジョブは作られていません"),
                       EPrinter::Kind::NoSpooler, SpoolerName());
    }
    ipp_attribute_t* jobId = ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER);
    const int id = jobId ? ippGetInteger(jobId, 0) : 0;
    if (ippGetStatusCode(created.get()) > IPP_STATUS_OK_EVENTS_COMPLETE || id <= 0) {
        EPrinter e(QStringLiteral("プリンター「%1」が印刷を受け付けませんでした%2").arg(queue, SpoolerDetail()),
                   EPrinter::Kind::JobRefused, queue);
        e.detail = QString::fromUtf8(cupsLastErrorString());
        throw e;
    }

    // Send-Document: the job counts as handed over only once the spooler
    // confirms it has the whole document; otherwise it is cancelled, never
    // left waiting for the rest.
    const QByteArray name = queue.section(u'/', 0, 0).toUtf8();
    bool confirmed = false;
    if (cupsStartDocument(http, name.constData(), id, titleBytes.constData(), "application/pdf", 1) ==
        HTTP_STATUS_CONTINUE) {
        bool written = true;
        while (written && !document.atEnd()) {
            const QByteArray chunk = document.read(64 * 1024);
            written = !chunk.isEmpty() &&
                      cupsWriteRequestData(http, chunk.constData(), std::size_t(chunk.size())) == HTTP_STATUS_CONTINUE;
        }
        // The answer itself, not the last status libcups kept: a spooler
        // that never answers leaves that at the Create-Job's success.
        const QByteArray resource = "/printers/" + name;
        const IppPtr answer(cupsGetResponse(http, resource.constData()));
        confirmed = written && answer && !deadline.Expired() &&
                    ippGetStatusCode(answer.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    }
    if (!confirmed) {
        const bool cancelled = CancelJob(queue, id);
        EPrinter e(cancelled ? QStringLiteral("印刷の管理サービス (CUPS) が文書の受け取りを確認しなかったため、"
                                              "プリンター「%1」のジョブ %2 を取り消しました")
                                   .arg(queue)
                                   .arg(id)
                             : QStringLiteral("印刷の管理サービス (CUPS) が文書の受け取りを確認しませんでした。"
                                              "プリンター「%1」のジョブ %2 は取り消せませんでした。"
                                              "cancel %1-%2 で取り消してください")
                                   .arg(queue)
                                   .arg(id),
                   EPrinter::Kind::JobNotConfirmed, queue, id);
        throw e;
    }
    return id;
}

JobStatus AskJobStatus(const QString& queue, int id)
{
    const HttpPtr http = Connect(kLookUpAnswerSeconds);
    JobStatus status;
    IppPtr request(ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES));
    AddPrinter(request.get(), queue);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    WantAttributes(request.get(), {"job-state", "job-state-reasons", "job-media-sheets-completed"});
    const IppPtr job = Ask(http.get(), std::move(request));
    if (ippGetStatusCode(job.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        if (ipp_attribute_t* state = ippFindAttribute(job.get(), "job-state", IPP_TAG_ENUM))
            status.state = ippGetInteger(state, 0);
        if (ipp_attribute_t* sheets = ippFindAttribute(job.get(), "job-media-sheets-completed", IPP_TAG_INTEGER))
            status.sheets = ippGetInteger(sheets, 0);
        if (ipp_attribute_t* reasons = ippFindAttribute(job.get(), "job-state-reasons", IPP_TAG_KEYWORD))
            for (int i = 0; i < ippGetCount(reasons); ++i)
                status.jobReasons << QString::fromUtf8(ippGetString(reasons, i, nullptr));
    }
    const std::optional<IppPtr> printer =
        QueueAttributes(http.get(), queue,
                        {"printer-state", "printer-state-reasons", "printer-state-message", "device-uri"});
    if (printer) {
        ipp_t* answer = printer->get();
        ipp_attribute_t* state = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM);
        status.printerState = state ? ippGetInteger(state, 0) : 0;
        status.printerStopped = status.printerState == IPP_PSTATE_STOPPED;
        if (ipp_attribute_t* reasons = ippFindAttribute(answer, "printer-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < ippGetCount(reasons); ++i) {
                const QString reason = QString::fromUtf8(ippGetString(reasons, i, nullptr));
                if (reason != QLatin1String("none")) status.printerReasons << reason;
            }
        }
        if (ipp_attribute_t* message = ippFindAttribute(answer, "printer-state-message", IPP_TAG_TEXT))
            status.printerMessage = QString::fromUtf8(ippGetString(message, 0, nullptr));
        if (ipp_attribute_t* device = ippFindAttribute(answer, "device-uri", IPP_TAG_URI))
            status.deviceUri = QString::fromUtf8(ippGetString(device, 0, nullptr));
    }
    return status;
}

PrinterProblem ProblemIn(const JobStatus& status)
{
    // A reason may end in -report, -warning or -error. A -report tells
    // without a job in hand; CUPS passes a printer's -error on as -warning,
    // so that its queue is not stopped, and the printer is stuck all the same.
    auto has = [&](std::initializer_list<const char*> names) {
        for (const QString& reason : status.printerReasons) {
            if (reason.endsWith(QLatin1String("-report"))) continue;
            for (const char* name : names)
                if (reason.startsWith(QLatin1String(name))) return true;
        }
        return false;
    };
    if (has({"media-empty", "media-needed"})) return PrinterProblem::MediaEmpty;
    if (has({"media-jam"})) return PrinterProblem::MediaJam;
    if (has({"marker-supply-empty", "toner-empty", "marker-waste-full"})) return PrinterProblem::MarkerEmpty;
    if (has({"cover-open", "door-open", "interlock-open"})) return PrinterProblem::CoverOpen;
    if (status.printerStopped || has({"paused", "stopped"})) return PrinterProblem::Stopped;
    // CUPS's backend keeps the job and retries a printer that is off or
    // cannot be reached, saying so in the queue's message.
    static const QRegularExpression unreachable(
        QStringLiteral("unavailable|not responding|unable to connect|will retry|not reachable|offline"),
        QRegularExpression::CaseInsensitiveOption);
    if (has({"offline", "shutdown", "timed-out"}) || unreachable.match(status.printerMessage).hasMatch())
        return PrinterProblem::Unreachable;
    return PrinterProblem::None;
}
