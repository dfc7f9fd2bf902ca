#include "mainwindow/PrinterSetup.h"

#include "compose/SysUtils.h"
#include "mainwindow/ErrorBox.h"
#include "print/Calibration.h"
#include "print/CalibrationSheet.h"
#include "print/Carrier.h"
#include "print/PageSetup.h"
#include "print/Papers.h"
#include "print/Printer.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Marks a paper's entry printed to the paper's edges.
constexpr int kBorderlessRole = Qt::UserRole + 1;

// Papers a PDF file can take besides the common ones.
const QPageSize::PageSizeId kMorePdfPapers[] = {QPageSize::A3, QPageSize::B5, QPageSize::Letter, QPageSize::Envelope10};

// The size of one's own last chosen in this run, offered again.
QSizeF lastCustomSize(95, 165);
// The PDF file last accepted in this run, offered again after a printer.
QString lastPdfFile;

// A message in red under the box it is about. It takes the lines it needs at
// the width the dialog gives it, and no room at all while hidden.
QLabel* Note(QWidget* parent)
{
    auto* note = new QLabel(parent);
    note->setStyleSheet(QStringLiteral("color: #b00020"));
    note->setWordWrap(true);
    // Its width follows the dialog's, never the other way round.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    note->setSizePolicy(policy);
    note->hide();
    return note;
}

void Say(QLabel* note, const QString& text)
{
    note->setText(text);
    note->setVisible(!text.isEmpty());
}

class SetupDialog : public QDialog {
public:
    SetupDialog(QWidget* parent, const TPrinter& printer) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("プリンターの設定"));
        auto* form = new QFormLayout(this);
        // The dialog is as large as its contents: a note that appears gets
        // its lines, and gives them back when it goes.
        form->setSizeConstraint(QLayout::SetFixedSize);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

        printers_ = new QComboBox(this);
        printerNote_ = Note(this);
        auto* printerField = new QVBoxLayout;
        printerField->addWidget(printers_);
        printerField->addWidget(printerNote_);
        form->addRow(QStringLiteral("プリンター:"), printerField);

        auto* fileRow = new QHBoxLayout;
        const QString pdfFile = printer.QueueName().isEmpty() ? printer.PdfFileName() : lastPdfFile;
        pdfFile_ = new QLineEdit(pdfFile.isEmpty() ? DefaultPdfFile() : pdfFile, this);
        browse_ = new QPushButton(QStringLiteral("参照..."), this);
        fileRow->addWidget(pdfFile_);
        fileRow->addWidget(browse_);
        // Why OK is greyed while the file cannot be written.
        pdfProblem_ = Note(this);
        auto* fileField = new QVBoxLayout;
        fileField->addLayout(fileRow);
        fileField->addWidget(pdfProblem_);
        form->addRow(QStringLiteral("保存先:"), fileField);

        papers_ = new QComboBox(this);
        // Why OK is greyed while the printer cannot take the paper.
        paperProblem_ = Note(this);
        auto* paperField = new QVBoxLayout;
        paperField->addWidget(papers_);
        paperField->addWidget(paperProblem_);
        form->addRow(QStringLiteral("用紙:"), paperField);
        auto* sizeRow = new QHBoxLayout;
        width_ = new QDoubleSpinBox(this);
        height_ = new QDoubleSpinBox(this);
        for (QDoubleSpinBox* box : {width_, height_}) {
            box->setRange(10, 2000);
            box->setDecimals(1);
            box->setSuffix(QStringLiteral(" mm"));
            // Typable only once one's own size is chosen (UpdateCustom).
            box->setEnabled(false);
            sizeRow->addWidget(box);
        }
        form->addRow(QStringLiteral("幅と高さ:"), sizeRow);

        auto* orientationRow = new QHBoxLayout;
        portrait_ = new QRadioButton(QStringLiteral("縦"), this);
        landscape_ = new QRadioButton(QStringLiteral("横"), this);
        orientationRow->addWidget(portrait_);
        orientationRow->addWidget(landscape_);
        form->addRow(QStringLiteral("向き:"), orientationRow);

        // An envelope or ポチ袋 printed as a net on a sheet, to cut out and
        // fold; the preview stays the front.
        net_ = new QCheckBox(this);
        // The sheet, where the printer takes both A4 and Letter.
        netSheets_ = new QComboBox(this);
        netSheets_->setAccessibleName(QStringLiteral("展開図の用紙"));
        foldTicks_ = new QCheckBox(QStringLiteral("折り線は切り取り線の外の目印だけにする"), this);
        netProblem_ = Note(this);
        auto* netField = new QVBoxLayout;
        auto* netRow = new QHBoxLayout;
        netRow->addWidget(net_);
        netRow->addWidget(netSheets_);
        netRow->addStretch(1);
        netField->addLayout(netRow);
        netField->addWidget(foldTicks_);
        netField->addWidget(netProblem_);
        // A label of its own, empty: a row without one gives a note more
        // lines than it takes.
        form->addRow(new QLabel(this), netField);
        BuildCarrier(form);
        // The picture chosen with 背景 as the bought envelope's own design:
        // seen under the names, never printed.
        guide_ = new QCheckBox(QStringLiteral("背景は下絵にする（印刷しない）"), this);
        guide_->setToolTip(QStringLiteral("印刷済みのポチ袋を撮った写真を背景に選ぶと、プレビューに袋の絵柄が出ます。"
                                          "印刷されるのは文字だけです"));
        guide_->setChecked(printer.BackgroundAsGuide());
        form->addRow(new QLabel(this), guide_);
        // The printer's own error, corrected for each paper and orientation.
        auto* shiftRow = new QHBoxLayout;
        right_ = new QDoubleSpinBox(this);
        down_ = new QDoubleSpinBox(this);
        for (auto [box, caption] : {std::pair{right_, "右へ"}, std::pair{down_, "下へ"}}) {
            box->setRange(-kMaxShift, kMaxShift);
            box->setDecimals(1);
            box->setSingleStep(0.1);
            box->setSuffix(QStringLiteral(" mm"));
            auto* label = new QLabel(QString::fromUtf8(caption), this);
            label->setBuddy(box);
            shiftRow->addWidget(label);
            shiftRow->addWidget(box);
        }
        shiftNote_ = new QLabel(this);
        shiftNote_->setWordWrap(true);
        QSizePolicy notePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        notePolicy.setHeightForWidth(true);
        shiftNote_->setSizePolicy(notePolicy);
        auto* shiftField = new QVBoxLayout;
        shiftField->addLayout(shiftRow);
        shiftField->addWidget(shiftNote_);
        form->addRow(QStringLiteral("位置の補正:"), shiftField);
        // Where the shift pushes the print past the paper's margin.
        shiftProblem_ = Note(this);
        form->addRow(QString(), shiftProblem_);
        sheet_ = new QPushButton(QStringLiteral("位置合わせシートを印刷"), this);
        sheet_->setAutoDefault(false); // Return in a box is OK, not a print
        sheetSent_ = new QLabel(this);
        auto* sheetRow = new QHBoxLayout;
        sheetRow->addWidget(sheet_);
        sheetRow->addWidget(sheetSent_, 1);
        form->addRow(QString(), sheetRow);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        ok_ = buttons->button(QDialogButtonBox::Ok);
        form->addRow(buttons);
        printers_->setObjectName(QStringLiteral("printers"));
        printerNote_->setObjectName(QStringLiteral("printerNote"));
        pdfFile_->setObjectName(QStringLiteral("pdfFile"));
        pdfProblem_->setObjectName(QStringLiteral("pdfProblem"));
        browse_->setObjectName(QStringLiteral("browse"));
        papers_->setObjectName(QStringLiteral("papers"));
        paperProblem_->setObjectName(QStringLiteral("paperProblem"));
        shiftProblem_->setObjectName(QStringLiteral("shiftProblem"));
        width_->setObjectName(QStringLiteral("paperWidth"));
        height_->setObjectName(QStringLiteral("paperHeight"));
        landscape_->setObjectName(QStringLiteral("landscape"));
        net_->setObjectName(QStringLiteral("net"));
        netSheets_->setObjectName(QStringLiteral("netSheet"));
        guide_->setObjectName(QStringLiteral("backgroundAsGuide"));
        foldTicks_->setObjectName(QStringLiteral("netFoldTicks"));
        netProblem_->setObjectName(QStringLiteral("netProblem"));
        right_->setObjectName(QStringLiteral("shiftRight"));
        down_->setObjectName(QStringLiteral("shiftDown"));
        sheet_->setObjectName(QStringLiteral("calibrationSheet"));
        sheetSent_->setObjectName(QStringLiteral("calibrationSheetSent"));
        shiftNote_->setObjectName(QStringLiteral("shiftNote"));
        FixWidth();
        FitLists();

        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            if (SaveShift()) accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(browse_, &QPushButton::clicked, this, [this] {
            const QString file = QFileDialog::getSaveFileName(this, QString(), pdfFile_->text(),
                                                              QStringLiteral("PDF (*.pdf)"));
            if (!file.isEmpty()) pdfFile_->setText(file);
        });
        connect(pdfFile_, &QLineEdit::textChanged, this, [this] { CheckTarget(); });
        connect(papers_, &QComboBox::currentIndexChanged, this, [this] { UpdateCustom(); });
        connect(net_, &QCheckBox::toggled, this, [this] {
            CheckTarget();
            ShowShift();
        });
        connect(netSheets_, &QComboBox::currentIndexChanged, this, [this] {
            ChooseNetSheet();
            CheckTarget();
            ShowShift();
        });
        for (QDoubleSpinBox* box : {right_, down_})
            connect(box, &QDoubleSpinBox::valueChanged, this, [this] { KeepTypedShift(); });
        ConnectCarrier();
        connect(landscape_, &QRadioButton::toggled, this, [this] {
            CheckTarget();
            ShowShift();
        });
        for (QDoubleSpinBox* box : {width_, height_})
            connect(box, &QDoubleSpinBox::valueChanged, this, [this] {
                CheckTarget();
                ShowShift();
            });
        for (QDoubleSpinBox* box : {right_, down_})
            connect(box, &QDoubleSpinBox::valueChanged, this, [this] { CheckShift(); });
        connect(sheet_, &QPushButton::clicked, this, [this] { PrintSheet(); });

        const QPageLayout layout = printer.PageLayout();
        if (layout.pageSize().id() == QPageSize::Custom) typed_ = layout.pageSize().size(QPageSize::Millimeter);
        (layout.orientation() == QPageLayout::Landscape ? landscape_ : portrait_)->setChecked(true);
        ListPrinters(printer.QueueName());
        ShowTarget(layout.pageSize(), printer.Borderless());
        if (const std::optional<NetSheet> sheet = printer.Net()) {
            foldTicks_->setChecked(sheet->folds == FoldMarks::Ticks);
            const int index = netSheets_->findData(QVariant::fromValue(sheet->layout.pageSize()));
            if (index >= 0) netSheets_->setCurrentIndex(index);
            net_->setChecked(true);
        }
        if (const std::optional<CarrierSheet> sheet = printer.Carrier()) ShowCarrier(sheet->layout.pageSize());
        ShowShift();
        connect(printers_, &QComboBox::currentIndexChanged, this, [this] { TargetChanged(); });
    }

    void Apply(TPrinter& printer) const
    {
        const bool custom = !papers_->currentData().value<QPageSize>().isValid();
        lastCustomSize = custom ? QSizeF(width_->value(), height_->value()) : typed_;
        std::optional<NetChoice> net;
        if (net_->isChecked())
            net = NetChoice{netSheet_.pageSize(), foldTicks_->isChecked() ? FoldMarks::Ticks : FoldMarks::Dashes};
        lastPdfFile = pdfFile_->text();
        SetUpPrinter(printer, PrintTarget{Queue(), pdfFile_->text(), media_, ChosenBorderless()}, ChosenPaper(),
                     ChosenOrientation(), net, ChosenCarrier());
        printer.SetBackgroundAsGuide(guide_->isChecked());
    }

protected:
    // Return in an open list picks the item and does nothing else. The list
    // picks on the key's shortcut check and closes; the press itself then
    // goes to whatever has the keys (on Wayland the dialog), where it would
    // press OK. Until that key is let go, Return here is the list's.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            QComboBox* box = watched == printers_->view() ? printers_ : watched == papers_->view() ? papers_ : nullptr;
            if (box && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                if (type == QEvent::KeyRelease) {
                    returnPicked_ = false;
                } else if (type == QEvent::KeyPress && returnPicked_) {
                    return true;
                } else if (box->view()->isVisible()) {
                    returnPicked_ = true;
                    if (type == QEvent::KeyPress) {
                        // Where no shortcut check came first: pick here.
                        const QModelIndex index = box->view()->currentIndex();
                        if (index.isValid() && index.flags().testFlag(Qt::ItemIsEnabled))
                            box->setCurrentIndex(index.row());
                        box->hidePopup();
                        return true;
                    }
                }
            }
        }
        return QDialog::eventFilter(watched, event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && returnPicked_) {
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }

    void keyReleaseEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) returnPicked_ = false;
        QDialog::keyReleaseEvent(event);
    }

private:
    QString Queue() const { return printers_->currentData().toString(); }

    // The printers and papers drop down as a list below the box that fits
    // the screen and scrolls with the wheel, never one laid over the box
    // from the chosen item, which on Wayland (where a window does not know
    // where it stands) may run past the screen's edge out of reach.
    void FitLists()
    {
        listStyle_ = new ListStyle;
        listStyle_->setParent(this);
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
        const int room = screen ? screen->availableGeometry().height() / 2 : 400;
        for (QComboBox* box : {printers_, papers_}) {
            box->setStyle(listStyle_);
            const int row = std::max(1, box->view()->sizeHintForRow(0) > 0 ? box->view()->sizeHintForRow(0)
                                                                           : box->fontMetrics().height() + 4);
            box->setMaxVisibleItems(std::clamp(room / row, 5, 30));
            // The list took the scroll arrows of the laid-over kind when
            // it was made; a scroll bar follows the wheel and the mouse.
            box->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            box->view()->installEventFilter(this);
        }
    }

    // The platform's style, with lists that drop down.
    class ListStyle : public QProxyStyle {
    public:
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* returnData) const override
        {
            if (hint == QStyle::SH_ComboBox_Popup) return 0;
            return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    };

    QPageSize ChosenPaper() const
    {
        const QPageSize size = papers_->currentData().value<QPageSize>();
        return size.isValid() ? size
                              : QPageSize(QSizeF(width_->value(), height_->value()), QPageSize::Millimeter, QString(),
                                          QPageSize::ExactMatch);
    }

    // A paper the printer prints to its edges, chosen as such.
    bool ChosenBorderless() const { return papers_->currentData(kBorderlessRole).toBool(); }

    QPageLayout::Orientation ChosenOrientation() const
    {
        return landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
    }

    PageShift TypedShift() const { return ValidShift(right_->value(), down_->value()).value_or(PageShift{}); }

    // The paper the shift is for: the one the printer feeds, which for nets
    // and for a carrier is the sheet, upright.
    QPageSize ShiftPaper() const
    {
        if (net_->isChecked()) return netSheet_.pageSize();
        if (const std::optional<CarrierChoice> carrier = ChosenCarrier()) return carrier->sheet;
        return ChosenPaper();
    }
    QPageLayout::Orientation ShiftOrientation() const
    {
        return net_->isChecked() || ChosenCarrier() ? QPageLayout::Portrait : ChosenOrientation();
    }
    CalibrationKey ShiftKey() const { return KeyFor(Queue(), ShiftPaper(), ShiftOrientation()); }

    // What was typed for each printer, paper and orientation while the
    // dialog is open: switching away and back shows it again, and OK keeps
    // it all.
    const PageShift* Typed(const CalibrationKey& key) const
    {
        for (const auto& [typedKey, shift] : typedShifts_)
            if (typedKey == key) return &shift;
        return nullptr;
    }

    void KeepTypedShift()
    {
        if (showingShift_ || Queue().isEmpty()) return;
        const CalibrationKey key = ShiftKey();
        for (auto& [typedKey, shift] : typedShifts_) {
            if (typedKey == key) {
                shift = TypedShift();
                return;
            }
        }
        typedShifts_.push_back({key, TypedShift()});
    }

    // The shift typed, or else stored, for the printer, paper and
    // orientation now chosen; a PDF file has none.
    void ShowShift()
    {
        const bool queue = !Queue().isEmpty();
        PageShift shift;
        if (queue) {
            const CalibrationKey key = ShiftKey();
            const PageShift* typed = Typed(key);
            shift = typed ? *typed : Calibration::Read().ShiftFor(key);
        }
        showingShift_ = true;
        right_->setValue(shift.right);
        down_->setValue(shift.down);
        showingShift_ = false;
        for (QWidget* w : std::initializer_list<QWidget*>{right_, down_, sheet_}) w->setEnabled(queue);
        sheetSent_->clear();
        shiftNote_->setText(
            !queue ? QString()
            : net_->isChecked()
                ? QStringLiteral("展開図を印刷する %1 用紙の補正です。プリンター・用紙・向きごとに OK で保存します")
                      .arg(NetSheetName(netSheet_.pageSize()))
            : ChosenCarrier()
                ? QStringLiteral("台紙の %1 用紙の補正です。プリンター・用紙・向きごとに OK で保存します")
                      .arg(CarrierSheetName(ChosenCarrier()->sheet))
                : QStringLiteral("プリンター・用紙・向きごとに OK で保存します"));
        shiftNote_->setVisible(queue);
        CheckShift();
    }

    // The printer cannot print past the paper's margin: a shift larger than
    // the margin on its side leaves the edge of the print off the paper. The
    // paper is the one fed, on a carrier the sheet.
    void CheckShift()
    {
        QString problem;
        if (media_ && !Queue().isEmpty() && !net_->isChecked()) {
            const QMarginsF margins = TargetLayout(*media_, ShiftPaper(), ShiftOrientation()).margins();
            const PageShift shift = TypedShift();
            const double cut = std::max({shift.right - margins.right(), -shift.right - margins.left(),
                                         shift.down - margins.bottom(), -shift.down - margins.top(), 0.0});
            if (cut >= 0.05) {
                problem = QStringLiteral("補正が余白より大きいため、端の %1 mm は印刷されません")
                              .arg(Millimetres(cut));
            }
        }
        Say(shiftProblem_, problem);
    }

    // Every entry typed differently from the file is written, at once,
    // only when there is one. A failure keeps the dialog open with the
    // reason.
    bool SaveShift()
    {
        if (typedShifts_.empty()) return true;
        Calibration calibration = Calibration::Read();
        bool changed = false;
        for (const auto& [key, shift] : typedShifts_) {
            if (calibration.ShiftFor(key) == shift) continue;
            calibration.Set(key, shift);
            changed = true;
        }
        if (!changed) return true;
        try {
            calibration.Write();
        } catch (const Exception& e) {
            ShowException(e);
            return false;
        }
        return true;
    }

    // At once, on what is chosen now (the sheet for nets), with the shift
    // in the boxes: what the sheet says to type can be tried before it is
    // kept with OK.
    void PrintSheet()
    {
        sheetSent_->clear();
        TPrinter printer;
        SetUpPrinter(printer, PrintTarget{Queue(), QString()}, ShiftPaper(), ShiftOrientation());
        printer.SetShift(TypedShift());
        try {
            PrintCalibrationSheet(printer);
        } catch (const Exception& e) {
            ShowException(e);
            return;
        }
        sheetSent_->setText(QStringLiteral("送りました (ジョブ %1)").arg(printer.LastJobId()));
    }

    // Every queue and the PDF file. A queue that has gone since it was
    // chosen is said so, and nothing is chosen in its place; a spooler that
    // cannot be asked leaves the PDF file.
    void ListPrinters(const QString& current)
    {
        QString note;
        try {
            for (const QString& queue : PrinterQueues()) printers_->addItem(queue, queue);
        } catch (const EPrinter& e) {
            note = QStringLiteral("%1。プリンターは選べません。PDF ファイルには保存できます").arg(e.Message);
        }
        printers_->addItem(QStringLiteral("PDF ファイルに保存"), QString());
        int index = printers_->findData(current.isEmpty() || !note.isEmpty() ? QString() : current);
        if (index < 0) {
            note = QStringLiteral("プリンター「%1」が見つかりません。取り外されたか、名前が変わった可能性があります。"
                                  "プリンターか「PDF ファイルに保存」を選んでください")
                       .arg(current);
        }
        printers_->setCurrentIndex(index);
        Say(printerNote_, note);
    }

    // What the current target offers: the Japanese envelopes and ポチ袋
    // first for every printer (a size a queue does not list goes to it as a
    // custom size), then the rest of what the target offers. A queue's
    // default paper and orientation are shown until the user chooses
    // another; the paper shown otherwise is kept.
    void ShowTarget(const QPageSize& wanted, bool borderless = false)
    {
        QList<QPageSize> more;
        targetDefault_.reset();
        media_.reset();
        const QPageSize wantedSheet = netSheets_->currentData().value<QPageSize>();
        // Nets go on A4 where nothing else is known.
        netSheet_ = TargetLayout(QString(), QPageSize(QPageSize::A4), QPageLayout::Portrait);
        if (printers_->currentIndex() >= 0) {
            const QString queue = printers_->currentData().toString();
            if (queue.isEmpty()) {
                for (QPageSize::PageSizeId id : kMorePdfPapers) more.append(QPageSize(id));
                targetDefault_ = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());
            } else {
                try {
                    const QueuePapers papers = PapersOf(queue);
                    more = papers.papers;
                    targetDefault_ = papers.defaultLayout;
                    media_ = papers.media;
                    // Margins guessed, not the driver's own: said once the
                    // printer is chosen.
                    if (papers.media.marginsGuessed) Say(printerNote_, GuessedMarginsNote(false));
                    netSheet_ = TargetLayout(papers.media, NetSheetFor(papers.defaultLayout.pageSize()),
                                             QPageLayout::Portrait);
                } catch (const EPrinter& e) {
                    Say(printerNote_, e.Message);
                }
            }
        }
        ownSheet_ = netSheet_.pageSize();
        ListNetSheets(wantedSheet);
        ListCarrierSheets();
        FillPapers(more, wanted, borderless);
        const bool pdf = printers_->currentIndex() >= 0 && printers_->currentData().toString().isEmpty();
        pdfFile_->setEnabled(pdf);
        browse_->setEnabled(pdf);
        CheckTarget();
    }

    void TargetChanged()
    {
        // The paper shown follows the target's default while it is the
        // previous target's default: nobody chose it.
        const std::optional<QPageLayout> previous = targetDefault_;
        const QPageLayout front = Front();
        const bool chosen = !previous || !front.pageSize().isEquivalentTo(previous->pageSize()) ||
                            front.orientation() != previous->orientation();
        Say(printerNote_, QString());
        ShowTarget(front.pageSize(), ChosenBorderless());
        if (!chosen && targetDefault_) {
            SelectPaper(targetDefault_->pageSize());
            (targetDefault_->orientation() == QPageLayout::Landscape ? landscape_ : portrait_)->setChecked(true);
        }
    }

    void FillPapers(const QList<QPageSize>& more, const QPageSize& wanted, bool borderless)
    {
        QList<Paper> papers(CommonPapers().begin(), CommonPapers().end());
        auto known = [&papers](const QPageSize& size) {
            return std::any_of(papers.begin(), papers.end(), [&](const Paper& p) { return p.size.isEquivalentTo(size); });
        };
        for (const QPageSize& size : more)
            if (size.isValid() && !known(size)) papers.append(Paper{PaperName(size), size});
        papers_->blockSignals(true);
        papers_->clear();
        // A line under the envelopes, which come first.
        bool envelopeAbove = false;
        for (const Paper& paper : papers) {
            if (envelopeAbove && !paper.envelope) papers_->insertSeparator(papers_->count());
            envelopeAbove = paper.envelope;
            // A paper the printer does not take stays in its place, marked.
            const bool taken = !media_ || media_->Takes(paper.size);
            papers_->addItem(taken ? paper.name : paper.name + QStringLiteral("（このプリンターでは不可）"),
                             QVariant::fromValue(paper.size));
            if (!taken) papers_->setItemData(papers_->count() - 1, QColor(Qt::gray), Qt::ForegroundRole);
            // A paper the printer also prints to its edges: its own choice,
            // right below; the plain one keeps the printer's margins.
            if (taken && media_ && media_->TakesBorderless(paper.size)) {
                papers_->addItem(paper.name + QStringLiteral("（フチなし）"), QVariant::fromValue(paper.size));
                papers_->setItemData(papers_->count() - 1, true, kBorderlessRole);
            }
        }
        papers_->addItem(QStringLiteral("ユーザー定義サイズ"), QVariant::fromValue(QPageSize()));
        SelectPaper(wanted, borderless);
        papers_->blockSignals(false);
        UpdateCustom();
    }

    // The paper's own entry, or one's own size for a paper not listed.
    void SelectPaper(const QPageSize& paper, bool borderless = false)
    {
        int index = papers_->count() - 1;
        for (int i = papers_->count() - 2; i >= 0; --i) {
            if (!paper.isValid() || !papers_->itemData(i).value<QPageSize>().isEquivalentTo(paper)) continue;
            // The borderless entry only when that was chosen.
            if (papers_->itemData(i, kBorderlessRole).toBool() == borderless) {
                index = i;
                break;
            }
            if (index == papers_->count() - 1) index = i;
        }
        papers_->setCurrentIndex(index);
    }

    // The front as chosen now, whole.
    QPageLayout Front() const
    {
        QPageSize size = papers_->currentData().value<QPageSize>();
        if (!size.isValid())
            size = QPageSize(QSizeF(width_->value(), height_->value()), QPageSize::Millimeter, QString(),
                             QPageSize::ExactMatch);
        return QPageLayout(size, landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait,
                           QMarginsF());
    }

    // OK is greyed until a target is chosen, and while a PDF target cannot
    // be written or a front's net does not fit the sheet, with the reason
    // here rather than at the press of 印刷.
    void CheckTarget()
    {
        const bool chosen = printers_->currentIndex() >= 0;
        const bool pdf = chosen && printers_->currentData().toString().isEmpty();
        const QString problem = pdf ? PdfTargetProblem(pdfFile_->text()) : QString();
        Say(pdfProblem_, problem);
        // Nets for the envelopes and ポチ袋, and for one's own size.
        const QPageSize size = papers_->currentData().value<QPageSize>();
        const bool envelope = !size.isValid() || IsEnvelope(size);
        if (!envelope) net_->setChecked(false);
        net_->setEnabled(envelope);
        foldTicks_->setEnabled(net_->isChecked());
        const QString netProblem = net_->isChecked() ? NetProblem(Front(), netSheet_) : QString();
        Say(netProblem_, netProblem);
        const QString carrierProblem = CheckCarrier(envelope);
        // The paper (or, for nets and a carrier, the sheet) must be one the
        // printer takes; a PDF takes any.
        QString paperProblem;
        if (media_ && chosen && !pdf)
            paperProblem = media_->Refusal(net_->isChecked() ? netSheet_.pageSize()
                                           : ChosenCarrier() ? ChosenCarrier()->sheet
                                                             : ChosenPaper());
        Say(paperProblem_, paperProblem);
        if (ok_)
            ok_->setEnabled(chosen && problem.isEmpty() && netProblem.isEmpty() && carrierProblem.isEmpty() &&
                            paperProblem.isEmpty());
        CheckShift();
    }

    // A named paper shows its own size, greyed; one's own size is typed.
    void UpdateCustom()
    {
        const QPageSize size = papers_->currentData().value<QPageSize>();
        const bool custom = !size.isValid();
        // Leaving one's own size for a named paper keeps what was typed.
        if (width_->isEnabled() && !custom) typed_ = QSizeF(width_->value(), height_->value());
        width_->setEnabled(custom);
        height_->setEnabled(custom);
        const QSizeF mm = custom ? typed_ : size.size(QPageSize::Millimeter);
        width_->setValue(mm.width());
        height_->setValue(mm.height());
        CheckTarget();
        ShowShift();
    }

    // A bought envelope taped onto a sheet the printer takes: the other
    // choice beside nets, with the guide that shows where to tape it.
    void BuildCarrier(QFormLayout* form)
    {
        carrier_ = new QCheckBox(QStringLiteral("台紙に貼って印刷:"), this);
        carrierSheet_ = new QComboBox(this);
        carrierGuide_ = new QPushButton(QStringLiteral("台紙の見本を印刷"), this);
        carrierGuide_->setAutoDefault(false); // Return in a box is OK, not a print
        carrierGuideSent_ = new QLabel(this);
        carrierProblem_ = Note(this);
        auto* row = new QHBoxLayout;
        row->addWidget(carrier_);
        row->addWidget(carrierSheet_);
        row->addStretch(1);
        auto* guideRow = new QHBoxLayout;
        guideRow->addWidget(carrierGuide_);
        guideRow->addWidget(carrierGuideSent_, 1);
        auto* field = new QVBoxLayout;
        field->addLayout(row);
        field->addLayout(guideRow);
        field->addWidget(carrierProblem_);
        form->addRow(new QLabel(this), field);
        carrier_->setObjectName(QStringLiteral("carrier"));
        carrierSheet_->setObjectName(QStringLiteral("carrierSheet"));
        carrierGuide_->setObjectName(QStringLiteral("carrierGuide"));
        carrierGuideSent_->setObjectName(QStringLiteral("carrierGuideSent"));
        carrierProblem_->setObjectName(QStringLiteral("carrierProblem"));
    }

    void ConnectCarrier()
    {
        // One or the other: a front goes on a net or on a carrier.
        connect(carrier_, &QCheckBox::toggled, this, [this](bool on) {
            if (on) net_->setChecked(false);
            CheckTarget();
            ShowShift();
        });
        connect(net_, &QCheckBox::toggled, this, [this](bool on) {
            if (on) carrier_->setChecked(false);
        });
        connect(carrierSheet_, &QComboBox::currentIndexChanged, this, [this] {
            CheckTarget();
            ShowShift();
        });
        connect(carrierGuide_, &QPushButton::clicked, this, [this] { PrintCarrierGuideNow(); });
    }

    // The printer's own sheet for nets (Letter where that is its paper, A4
    // otherwise), and the other of the two where the printer takes it too:
    // then the sheet is chosen beside the box.
    void ListNetSheets(const QPageSize& wanted)
    {
        const QPageSize other(ownSheet_.isEquivalentTo(QPageSize(QPageSize::Letter)) ? QPageSize::A4 : QPageSize::Letter);
        const bool both = media_ && media_->listed && media_->Takes(ownSheet_) && media_->Takes(other);
        netSheets_->blockSignals(true);
        netSheets_->clear();
        if (both) {
            for (const QPageSize& sheet : {ownSheet_, other})
                netSheets_->addItem(NetSheetName(sheet), QVariant::fromValue(sheet));
            const int index = wanted.isValid() ? netSheets_->findData(QVariant::fromValue(wanted)) : -1;
            netSheets_->setCurrentIndex(std::max(0, index));
        }
        netSheets_->blockSignals(false);
        netSheets_->setVisible(both);
        net_->setText(both ? QStringLiteral("展開図にして印刷:")
                           : QStringLiteral("%1 に展開図で印刷").arg(NetSheetName(ownSheet_)));
        ChooseNetSheet();
    }

    void ChooseNetSheet()
    {
        const QPageSize chosen = netSheets_->currentData().value<QPageSize>();
        if (!chosen.isValid() || !media_) return;
        netSheet_ = TargetLayout(*media_, chosen, QPageLayout::Portrait);
    }

    // The sheets offered: the printer's own sheet (Letter where that is its
    // paper, A4 otherwise) first, the other of the two where the printer
    // takes it too, and はがき; each within the printer's margins for it.
    void ListCarrierSheets()
    {
        const QPageSize wanted = carrierSheet_->currentData().value<QPageSize>();
        carrierLayouts_.clear();
        std::vector<QPageSize> sheets{ownSheet_};
        const QPageSize other(ownSheet_.isEquivalentTo(QPageSize(QPageSize::Letter)) ? QPageSize::A4 : QPageSize::Letter);
        if (media_ && media_->listed && media_->Takes(other)) sheets.push_back(other);
        sheets.push_back(QPageSize(QPageSize::Postcard));
        for (const QPageSize& sheet : sheets) {
            // The queue's papers as asked once for it; a queue that could
            // not be asked is said so under the printer already.
            carrierLayouts_.push_back(media_ ? TargetLayout(*media_, sheet, QPageLayout::Portrait)
                                             : TargetLayout(QString(), sheet, QPageLayout::Portrait));
        }
        carrierSheet_->blockSignals(true);
        carrierSheet_->clear();
        for (const QPageLayout& layout : carrierLayouts_)
            carrierSheet_->addItem(CarrierSheetName(layout.pageSize()), QVariant::fromValue(layout.pageSize()));
        const int index = wanted.isValid() ? carrierSheet_->findData(QVariant::fromValue(wanted)) : -1;
        carrierSheet_->setCurrentIndex(std::max(0, index));
        carrierSheet_->blockSignals(false);
    }

    void ShowCarrier(const QPageSize& sheet)
    {
        for (int i = 0; i < carrierSheet_->count(); ++i)
            if (carrierSheet_->itemData(i).value<QPageSize>().isEquivalentTo(sheet)) carrierSheet_->setCurrentIndex(i);
        carrier_->setChecked(true);
    }

    std::optional<QPageLayout> CarrierLayout() const
    {
        const int index = carrierSheet_->currentIndex();
        if (index < 0 || index >= int(carrierLayouts_.size())) return std::nullopt;
        return carrierLayouts_[std::size_t(index)];
    }

    std::optional<CarrierChoice> ChosenCarrier() const
    {
        const std::optional<QPageLayout> layout = CarrierLayout();
        if (!carrier_->isChecked() || !layout) return std::nullopt;
        return CarrierChoice{layout->pageSize()};
    }

    // Carriers for the envelopes and ポチ袋, and for one's own size; はがき
    // only for a front that fits it. The reason a front does not fit, or
    // empty.
    QString CheckCarrier(bool envelope)
    {
        if (!envelope) carrier_->setChecked(false);
        carrier_->setEnabled(envelope);
        for (int i = 0; i < int(carrierLayouts_.size()); ++i) {
            const bool postcard = carrierLayouts_[std::size_t(i)].pageSize().isEquivalentTo(QPageSize(QPageSize::Postcard));
            const bool fits = CarrierProblem(Front(), carrierLayouts_[std::size_t(i)]).isEmpty();
            if (auto* model = qobject_cast<QStandardItemModel*>(carrierSheet_->model()))
                if (QStandardItem* item = model->item(i)) item->setEnabled(!postcard || fits);
        }
        carrierSheet_->setEnabled(carrier_->isChecked());
        carrierGuide_->setEnabled(carrier_->isChecked());
        const std::optional<QPageLayout> layout = CarrierLayout();
        const QString problem = carrier_->isChecked() && layout ? CarrierProblem(Front(), *layout) : QString();
        Say(carrierProblem_, problem);
        carrierGuideSent_->clear();
        return problem;
    }

    // At once, on what is chosen now: the guide for a queue, or a PDF file
    // beside the chosen one, numbered rather than replacing an earlier one.
    void PrintCarrierGuideNow()
    {
        carrierGuideSent_->clear();
        const QString file =
            Queue().isEmpty() ? QFileInfo(pdfFile_->text()).dir().filePath(QStringLiteral("台紙の見本.pdf")) : QString();
        TPrinter printer(file, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        try {
            SetUpPrinter(printer, PrintTarget{Queue(), file}, ChosenPaper(), ChosenOrientation(), std::nullopt,
                         ChosenCarrier());
            // The shift shown is the sheet's: what is typed can be tried
            // before it is kept with OK, as with the calibration sheet.
            if (!Queue().isEmpty()) printer.SetShift(TypedShift());
            PrintCarrierGuide(printer);
        } catch (const Exception& e) {
            ShowException(e);
            return;
        }
        carrierGuideSent_->setText(Queue().isEmpty()
                                       ? QStringLiteral("保存しました: %1").arg(printer.LastOutputFile())
                                       : QStringLiteral("送りました (ジョブ %1)").arg(printer.LastJobId()));
    }

    // One width at every opening, whatever the printers and papers listed:
    // room for an ordinary path whole, and for the user's own default one,
    // as far as the screen allows. The boxes take the width they are given.
    void FixWidth()
    {
        const QFontMetrics metrics(pdfFile_->font());
        const int ordinary = metrics.horizontalAdvance(QString(36, QChar(u'あ')));
        const int own = metrics.horizontalAdvance(DefaultPdfFile() + QStringLiteral(" (99)"));
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
        const int room = screen ? screen->availableGeometry().width() / 2 : ordinary;
        const int text = std::min(std::max(ordinary, own), room);
        // The box's own frame and margins: its size hint is room for 17 "x".
        pdfFile_->setMinimumWidth(pdfFile_->sizeHint().width() - metrics.horizontalAdvance(u'x') * 17 + text);
        for (QComboBox* box : {printers_, papers_}) {
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setMinimumContentsLength(12);
        }
    }

    QComboBox* printers_;
    QLabel* printerNote_;
    QLineEdit* pdfFile_;
    QPushButton* browse_;
    QLabel* pdfProblem_;
    QPushButton* ok_ = nullptr;
    QComboBox* papers_;
    QDoubleSpinBox* width_;
    QDoubleSpinBox* height_;
    QRadioButton* portrait_;
    QRadioButton* landscape_;
    QCheckBox* net_;
    QCheckBox* foldTicks_;
    QCheckBox* guide_;
    QLabel* netProblem_;
    QLabel* paperProblem_;
    QLabel* shiftProblem_;
    // What the chosen queue takes, asked once when it is chosen.
    std::optional<QueueMedia> media_;
    QPageLayout netSheet_; // the sheet nets go on, with the printer's margins
    QPageSize ownSheet_ = QPageSize(QPageSize::A4); // the printer's own sheet
    QComboBox* netSheets_;
    QCheckBox* carrier_;
    QComboBox* carrierSheet_;
    QPushButton* carrierGuide_;
    QLabel* carrierGuideSent_;
    QLabel* carrierProblem_;
    std::vector<QPageLayout> carrierLayouts_; // the sheets offered, with the printer's margins
    QDoubleSpinBox* right_;
    QDoubleSpinBox* down_;
    QPushButton* sheet_;
    QLabel* sheetSent_;
    QLabel* shiftNote_;
    std::vector<std::pair<CalibrationKey, PageShift>> typedShifts_;
    bool showingShift_ = false;
    ListStyle* listStyle_ = nullptr;
    bool returnPicked_ = false;
    QSizeF typed_ = lastCustomSize;
    // The paper and orientation the chosen target starts with, when known.
    std::optional<QPageLayout> targetDefault_;
};

} // namespace

bool RunPrinterSetupDialog(QWidget* parent, TPrinter& printer)
{
    SetupDialog dialog(parent, printer);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.Apply(printer);
    return true;
}
