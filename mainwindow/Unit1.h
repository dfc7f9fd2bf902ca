#pragma once
// The main window: the whole user interface of the program.

#include "mainwindow/Controls.h"
#include "mainwindow/Dialogs.h"

#include <QWidget>

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // pixelsPerInch: the screen's logical resolution the layout is scaled to;
    // 0 asks the primary screen.
    explicit TForm1(QWidget* owner = nullptr, int pixelsPerInch = 0);
    ~TForm1() override;

    // The resolution the layout was scaled to.
    int PixelsPerInch() const { return pixelsPerInch_; }

    TImage* Image1;
    TEdit* Edit1;
    TEdit* Edit2;
    TEdit* Edit3;
    TButton* Button1;
    TButton* Button2;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TFontDialog* FontDialog1;
    TButton* Button3;
    TButton* Button4;
    TButton* Button5;
    TPrinterSetupDialog* PrinterSetupDialog1;
    TButton* Button6;
    TCheckBox* CheckBox1;
    TLabel* Label7;
    TLabel* Label8;
    TLabel* Label9;
    TLabel* Label10;
    TEdit* Edit4;
    TEdit* Edit5;
    TEdit* Edit6;
    TEdit* Edit7;
    TTrackBar* TrackBar1;
    TTrackBar* TrackBar2;
    TTrackBar* TrackBar3;
    TTrackBar* TrackBar4;
    TOpenDialog* OpenDialog1;
    TButton* Button7;
    TLabel* Label5;
    TLabel* Label6;
    TEdit* Edit8;
    TEdit* Edit9;
    TTrackBar* TrackBar5;
    TTrackBar* TrackBar6;

    void Button1Click(QObject* Sender = nullptr);
    void Button2Click(QObject* Sender = nullptr);
    void Button3Click(QObject* Sender = nullptr);
    void Button4Click(QObject* Sender = nullptr);
    void Button5Click(QObject* Sender = nullptr);
    void Button6Click(QObject* Sender = nullptr);
    void FormCreate(QObject* Sender = nullptr);
    void Edit4KeyUp(QObject* Sender = nullptr);
    void Edit5KeyUp(QObject* Sender = nullptr);
    void Edit6KeyUp(QObject* Sender = nullptr);
    void Edit7KeyUp(QObject* Sender = nullptr);
    void TrackBar1Change(QObject* Sender = nullptr);
    void TrackBar2Change(QObject* Sender = nullptr);
    void TrackBar3Change(QObject* Sender = nullptr);
    void TrackBar4Change(QObject* Sender = nullptr);
    void Button7Click(QObject* Sender = nullptr);
    void CheckBox1Click(QObject* Sender = nullptr);
    void TrackBar5Change(QObject* Sender = nullptr);
    void TrackBar6Change(QObject* Sender = nullptr);
    void Edit8KeyUp(QObject* Sender = nullptr);
    void Edit9KeyUp(QObject* Sender = nullptr);

    // Sets the outer size of the window, frame and caption included where
    // the window system tells them; the client size otherwise.
    void SetOuterWidth(int width);
    // Where the window as sized for the paper would be larger than the
    // screen's free area, shows the preview smaller, its proportions kept,
    // and the window around it; the composition keeps its own pixels.
    void FitToScreen();
    void SetOuterHeight(int height);

private:
    void BuildControls();
    void ConnectHandlers();
    void NameControls();
    QRect Scaled(int left, int top, int width, int height) const;
    int Scaled(int value) const;
    void AdjusterKeyUp(TEdit* box, TTrackBar* slider);
    void AdjusterChange(TEdit* box, TTrackBar* slider);
    void FontButtonClick(TLabel* face, TLabel* size);

    int pixelsPerInch_;
};

// The one main window; null until it is being built and after it is gone.
extern TForm1* Form1;

// The resolution of the primary screen, in logical dots per inch.
int ScreenPixelsPerInch();

// The window's own font, which its controls take: "Tahoma", then Japanese
// gothic faces for what it lacks.
QFont WindowFont();
