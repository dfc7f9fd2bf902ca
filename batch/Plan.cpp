/*
 * Fills a BatchPlan from the options of a run, throwing at the first check that fails. The steps
 * hand results on through the plan: the identity of the list found while reading names guards the
 * choice of output, the chosen output goes into the printer, and the printer's page then shapes
 * the envelope on which shift, background and guide are worked out. Their order therefore matters,
 * and a calibration sheet or carrier guide leaves the sequence once its printer is set up. What
 * does not stop a run is either told at once through note, which may be empty, or gathered in the
 * plan's warnings.
 */
#include "batch/Plan.h"

#include "batch/BatchText.h"
#include "batch/Explain.h"
#include "compose/PictureFile.h"
#include "print/Papers.h"
#include "print/PrintCheck.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// The plan is filled in place, so after an exception it holds whatever the earlier steps had put
// there and must not be composed from.
void MakePlan(const BatchOptions& o, CompositionContext& context, const std::function<void(const QString&)>& note,
              BatchPlan& plan)
{
    const bool sheet = o.calibrationSheet || o.carrierGuide;
    // For a sheet the list is not opened: count stays 0, and names, first and listId stay empty.
    if (!sheet) ReadNames(o, context, note, plan);
    // Comes after ReadNames, which sets the listId compared here, and before plan.output is copied
    // into the print target and the printer.
    ChooseFiles(o, plan);
    CheckBackgroundFormat(o);
    PrintTarget where{o.printer, plan.output};
    where.borderless = o.borderless;
    CheckPrinterTakesPaper(o, where);
    SetUpJob(o, std::move(where), plan);
    // SetUpJob gives a sheet no page and no envelope, so the steps below would have nothing to
    // work on.
    if (sheet) return;
    // A preview is not printed, so a shift that would push the front off its sheet does not stop
    // it.
    if (o.preview.isEmpty()) CheckShift(o, plan);
    ReadBackground(o, plan);
    ReadGuide(o, context, note, plan);
}

// Reads the list through once to count the rows and keep the first, so that an error far down the
// list stops the run before an envelope is composed.
void ReadNames(const BatchOptions& o, CompositionContext& context, const std::function<void(const QString&)>& note,
               BatchPlan& plan)
{
    try {
        plan.names.emplace(ReadList(o.names, plan.listId));
    } catch (const NamesError& e) {
        throw BatchError{NamesErrorText(e, o.names)};
    }
    // A name is blank by what it draws: zero-width and format characters
    // alone would print an envelope with the title only.
    plan.names->SetDrawsNothing([&context, font = o.envelope.namesFont](const QString& name) {
        // The font is captured by value but context by reference, so context has to outlive the
        // reader kept in the plan.
        const std::shared_ptr<const ShapedLine> line = context.Text().Shape(font.face, font.height, name);
        // A name with characters missing from the font is not taken as blank, even if its line
        // draws nothing: it is kept as a row instead of being skipped.
        return line->DrawsNothing() && line->missing.isEmpty();
    });
    // Counting uses up a copy, which leaves plan.names at the start for composing. The copy is
    // taken after SetDrawsNothing so that both passes skip the same rows and count agrees with the
    // pages.
    NamesReader names = *plan.names;
    try {
        while (const std::optional<NameRow> row = names.Next()) {
            if (!plan.first) plan.first = row;
            ++plan.count;
        }
    } catch (const NamesError& e) {
        throw BatchError{NamesErrorText(e, o.names)};
    }
    // Asked of the copy, since that is the reader which has gone through the list.
    for (const int line : names.BlankLines()) {
        if (note) {
            note(QStringLiteral("%1:%2: ").arg(o.names).arg(line) +
                 Tr(QStringLiteral("空白だけの行を飛ばします"), QStringLiteral("a blank row, skipped")));
        }
    }
    if (note) {
        const QString title = StandInText(context, o.envelope.titleFont.face, QStringLiteral("--title-font"));
        if (!title.isEmpty()) note(title);
        // With one family for both fonts a second note would only repeat the first, so the names
        // font is looked at only when the families differ.
        if (ParseFaceName(o.envelope.namesFont.face).family != ParseFaceName(o.envelope.titleFont.face).family) {
            const QString names = StandInText(context, o.envelope.namesFont.face, QStringLiteral("--names-font"));
            if (!names.isEmpty()) note(names);
        }
    }
    // Tested after the notes, so a list of nothing but blank rows first has its skipped lines
    // named and then fails here.
    if (!plan.first) {
        throw Failure(QStringLiteral("%1 に名前がありません。1 行に 1 枚分 (名前1[,名前2]) を書いてください"),
                      QStringLiteral("%1 holds no names: write one envelope a line (name1[,name2])"),
                      o.names);
    }
}

void ChooseFiles(const BatchOptions& o, BatchPlan& plan)
{
    // What is written never replaces what is read.
    const bool toStandardOutput = o.output == kStandardOutput;
    // An empty name and "-" carry a meaning of their own and stay as they are; made absolute, "-"
    // would become a file of that name in the current folder.
    plan.output = o.output.isEmpty() || toStandardOutput ? o.output : QFileInfo(o.output).absoluteFilePath();
    plan.target = o.preview.isEmpty() ? plan.output : QFileInfo(o.preview).absoluteFilePath();
    // Only a run that writes a named file is checked. With --preview that is the picture, even if
    // a printer is given too; without it, a job for a queue or for standard output has no file to
    // check.
    if (!o.preview.isEmpty() || (o.printer.isEmpty() && !toStandardOutput)) {
        // The file returned may differ from the one asked about, so it replaces target. The
        // messages are built before that and name the path as it was passed in.
        plan.target = CheckTarget(
            plan.target, o.force,
            !o.preview.isEmpty()  ? QStringLiteral("preview.png")
            : o.calibrationSheet ? QStringLiteral("位置合わせシート.pdf")
            : o.carrierGuide     ? QStringLiteral("台紙の見本.pdf")
                                 : QStringLiteral("お年玉袋.pdf"),
            {{plan.listId, Failure(QStringLiteral("%1 は名前の一覧そのものです。別の出力ファイルを指定してください"),
                                   QStringLiteral("%1 is the list of names itself: choose another output file"),
                                   plan.target)},
             {IdOf(o.background),
              Failure(QStringLiteral("%1 は背景の画像そのものです。別の出力ファイルを指定してください"),
                      QStringLiteral("%1 is the background picture itself: choose another output file"),
                      plan.target)},
             {IdOf(o.guide),
              Failure(QStringLiteral("%1 は下絵の写真そのものです。別の出力ファイルを指定してください"),
                      QStringLiteral("%1 is the guide photo itself: choose another output file"), plan.target)}},
            o.preview.isEmpty());
        // The printer must write to the file that was checked. With --preview the checked file is
        // the picture, and output is left alone.
        if (o.preview.isEmpty()) plan.output = plan.target;
    }
    if (!o.preview.isEmpty()) {
        RemoveStaleTemporaryFiles(QFileInfo(plan.target).absolutePath());
    } else if (o.printer.isEmpty() && plan.output != kStandardOutput) {
        RemoveStaleTemporaryFiles(QFileInfo(plan.output).absolutePath());
    } else {
        RemoveStaleTemporaryFiles(QDir::tempPath());
    }
}

// Goes by the file name's extension, not the contents. ReadBackground and ReadGuide dereference
// PictureFormatFor without testing it and depend on this check having passed.
void CheckBackgroundFormat(const BatchOptions& o)
{
    for (const QString& picture : {o.background, o.guide}) {
        if (!picture.isEmpty() && !PictureFormatFor(PictureExt(picture))) {
            throw Failure(QStringLiteral("背景の画像 %1 は JPG、BMP、PNG、GIF のどれでもありません。拡張子が .jpg .bmp .png "
                                         ".gif のファイルを指定してください"),
                          QStringLiteral("the background %1 is not a JPG, BMP, PNG or GIF file: give a file ending in "
                                         ".jpg, .bmp, .png or .gif"),
                          picture);
        }
    }
}

void CheckPrinterTakesPaper(const BatchOptions& o, PrintTarget& where)
{
    // For a PDF where.media stays empty, which is why SetUpJob tests it before asking about
    // margins.
    if (o.printer.isEmpty()) return;
    // A queue is asked with time limits; a PDF asks the spooler nothing.
    where.media = QueueMediaOf(o.printer);
    if (!where.media) throw EPrinter(QString(), EPrinter::Kind::QueueNotFound, o.printer);
    // The job's pages: the sheets of nets, the carrier sheet, or the
    // envelope itself.
    const QPageSize sheet = o.net ? o.net->sheet : o.carrier ? o.carrier->sheet : o.paper;
    if (!where.media->Takes(sheet)) throw PaperRefused(*where.media, sheet, o.printer);
    if (o.borderless && !where.media->TakesBorderless(o.paper)) {
        throw Failure(QStringLiteral("プリンター「%1」は %2 をフチなしで印刷できません。--borderless を外してください"),
                      QStringLiteral("the printer %1 does not print %2 borderless: leave out --borderless"),
                      o.printer, PaperName(o.paper));
    }
}

void SetUpJob(const BatchOptions& o, PrintTarget where, BatchPlan& plan)
{
    // The page as the window's printer setup makes it: a queue's printable
    // area with its own margins, a PDF page whole.
    const QPageLayout::Orientation orientation = o.landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
    // Built inside the plan, so the reference holds only until plan.printer is emplaced again or
    // reset.
    TPrinter& printer = plan.printer.emplace(plan.output, TargetLayout(QString(), o.paper, orientation));
    SetUpPrinter(printer, where, o.paper, orientation, o.net, o.carrier);
    // The printer gets the same rule as CheckTarget, so refusing an existing file does not rest on
    // that earlier look alone.
    printer.SetExistingFile(o.force ? TPrinter::ExistingFile::Replace : TPrinter::ExistingFile::Refuse);
    printer.SetShift(o.shift);
    printer.SetWarningsInEnglish(!JapaneseMessages());
    if (where.media && where.media->marginsGuessed) plan.warnings << GuessedMarginsNote(!JapaneseMessages());
    // A file of many envelopes is found again by the list it was made from.
    if (!o.calibrationSheet && !o.carrierGuide) {
        printer.Title = QFileInfo(o.names).fileName();
        // Read only after SetUpPrinter, which applies the paper, nets and carrier. The options'
        // envelope is then copied before ApplyTo, as copying later would overwrite the page's
        // values.
        plan.page = PageOf(printer);
        plan.envelope = o.envelope;
        plan.page.ApplyTo(plan.envelope);
    }
}

void CheckShift(const BatchOptions& o, BatchPlan& plan)
{
    if (o.allowClipping) return;
    const std::optional<PrintCut> cut = SheetCut(*plan.printer, RectSize(plan.page.Page()));
    if (!cut) return;
    const QString right = Millimetres(cut->shift.right);
    const QString down = Millimetres(cut->shift.down);
    // The advice differs: a net can also be made to fit with a smaller --paper, while for a front
    // on a carrier only the shift is left to change.
    if (cut->what == PrintCut::What::Net) {
        throw Failure(QStringLiteral("印刷位置の補正 (右へ %1 mm、下へ %2 mm) で展開図が用紙の%3端からはみ出します。"
                                     "--shift を小さくするか、--paper を小さくしてください"
                                     " (--allow-clipping で切れたまま印刷します)"),
                      QStringLiteral("the print shift of %1 mm right and %2 mm down moves a net past the %3 "
                                     "edge of the sheet: make --shift or --paper smaller (--allow-clipping "
                                     "prints it cut off)"),
                      right, down, EdgeName(cut->edge, !JapaneseMessages()));
    }
    throw Failure(QStringLiteral("印刷位置の補正 (右へ %1 mm、下へ %2 mm) で表面が台紙の%3端からはみ出します。"
                                 "--shift を小さくしてください (--allow-clipping で切れたまま印刷します)"),
                  QStringLiteral("the print shift of %1 mm right and %2 mm down moves the front past the "
                                 "%3 edge of the carrier sheet: make --shift smaller (--allow-clipping "
                                 "prints it cut off)"),
                  right, down, EdgeName(cut->edge, !JapaneseMessages()));
}

void ReadBackground(const BatchOptions& o, BatchPlan& plan)
{
    if (o.background.isEmpty()) return;
    // Standard error stays quiet after this function returns, for as long as plan.quiet holds its
    // object.
    plan.quiet.emplace();
    // The size handed over comes from the envelope with the page already applied, so SetUpJob must
    // have run.
    plan.envelope.background = ReadPicture(o.background, *PictureFormatFor(PictureExt(o.background)),
                                           RectSize(BackgroundTarget(plan.envelope)));
    if (!o.preview.isEmpty()) return;
    // The page as printed: the printable area as the printer has it, and
    // the shift the job moves everything by (a net moves as a whole on its
    // sheet, its front with it, and so does a front on a carrier).
    const PageShift shift = o.net || o.carrier ? PageShift{} : plan.printer->Shift();
    // For a net or a carrier the shift is zero here, and BackgroundCut then returns an empty text
    // at once.
    if (const QString cut = BackgroundCut(plan.envelope, QRectF(0, 0, plan.page.width, plan.page.height), shift);
        !cut.isEmpty())
        plan.warnings << cut;
}

void ReadGuide(const BatchOptions& o, CompositionContext& context, const std::function<void(const QString&)>& note,
               BatchPlan& plan)
{
    if (o.guide.isEmpty()) return;
    if (o.preview.isEmpty()) {
        if (note) {
            note(Tr(QStringLiteral("--guide の下絵は --preview の画像だけに出ます。印刷されるのは文字だけです"),
                    QStringLiteral("the --guide picture shows in --preview pictures only: only the texts are printed")));
        }
        return;
    }
    const GuidePlace place = GuidePlaceFor(*plan.printer, plan.envelope);
    // ReadBackground may have quietened standard error already; emplacing again would destroy that
    // object and restore the stream in between.
    if (!plan.quiet) plan.quiet.emplace();
    const std::shared_ptr<const BackgroundPicture> photo =
        ReadPicture(o.guide, *PictureFormatFor(PictureExt(o.guide)), RectSize(place.rect));
    const GuideCache::Guide guide = context.Guides().For(photo, QSizeF(place.paper), o.guideAsIs);
    plan.envelope.guide = guide.picture;
    plan.envelope.guideRect = place.rect;
    if (guide.fit == GuideFit::AsTaken && note) {
        note(Tr(QStringLiteral("%1: 封筒の輪郭が見つからないため、写真をそのまま使います"),
                QStringLiteral("%1: no envelope outline found, the photo is used as it is"))
                 .arg(o.guide));
    }
}

QString BackgroundCut(const EnvelopeDescription& e, const QRectF& target, PageShift shift)
{
    // The preview sizes are divisors below, so zero or less has to leave here.
    if (!e.background || e.previewWidth <= 0 || e.previewHeight <= 0 || shift == PageShift{}) return QString();
    const TRect r = BackgroundTarget(e);
    // Clipped to the preview before the shift is applied, so parts that lay off the page anyway
    // are not blamed on the shift.
    const QRectF drawn = QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom))
                             .normalized()
                             .intersected(QRectF(0, 0, e.previewWidth, e.previewHeight));
    if (drawn.isEmpty()) return QString();
    // Device pixels for one preview pixel: a target 4960 wide and a preview 496 wide give 10. A
    // picture filling that width and shifted 12 pixels right ends at 4972, so 12 pixels are cut at
    // the right; the left distance is -12 and clamps to 0.
    const double sx = target.width() / e.previewWidth, sy = target.height() / e.previewHeight;
    const QRectF placed = QRectF(target.left() + drawn.left() * sx, target.top() + drawn.top() * sy, drawn.width() * sx,
                                 drawn.height() * sy)
                              .translated(TPrinter::ShiftPixels(shift));
    constexpr double kMillimetresPerPixel = 25.4 / TPrinter::kDotsPerInch;
    // No more of the picture is cut at an edge than there is of it.
    const auto cut = [&](double pixels, double extent) { return std::clamp(pixels, 0.0, extent) * kMillimetresPerPixel; };
    struct Edge {
        double millimetres;
        const char16_t* japanese;
        const char16_t* english;
    };
    const Edge edges[] = {
        {cut(target.left() - placed.left(), placed.width()), u"左", u"left"},
        {cut(target.top() - placed.top(), placed.height()), u"上", u"top"},
        {cut(placed.right() - target.right(), placed.width()), u"右", u"right"},
        {cut(placed.bottom() - target.bottom(), placed.height()), u"下", u"bottom"},
    };
    QStringList japanese, english;
    for (const Edge& edge : edges) {
        // Skips edges where nothing, or less than 0.05 mm, is lost.
        if (edge.millimetres < 0.05) continue;
        const QString mm = Millimetres(edge.millimetres);
        japanese << QStringLiteral("%1端 %2 mm").arg(QString::fromUtf16(edge.japanese), mm);
        english << QStringLiteral("%1 mm at the %2 edge").arg(mm, QString::fromUtf16(edge.english));
    }
    // Both lists grow together, so testing one is enough.
    if (japanese.isEmpty()) return QString();
    const QString right = Millimetres(shift.right), down = Millimetres(shift.down);
    return Tr(QStringLiteral("印刷位置の補正 (右へ %1 mm、下へ %2 mm) のため、背景の画像の%3 は印刷されません")
                  .arg(right, down, japanese.join(QStringLiteral(" と"))),
              QStringLiteral("the print shift of %1 mm right and %2 mm down cuts the background picture by %3")
                  .arg(right, down, english.join(QStringLiteral(" and "))));
}
