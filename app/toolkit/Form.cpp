#include "app/toolkit/Form.h"

#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QByteArray>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace velnoria::ui {

namespace {

// Windows virtual-key code of a Qt key, or 0 for a key without one.
std::int16_t VirtualKey(int key) {
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        return static_cast<std::int16_t>(key);  // same numbers: '0'-'9', 'A'-'Z'
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return static_cast<std::int16_t>(112 + (key - Qt::Key_F1));
    }
    switch (key) {
        case Qt::Key_Space: return 32;
        case Qt::Key_Backspace: return 8;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return 9;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 13;
        case Qt::Key_Shift: return 16;
        case Qt::Key_Control: return 17;
        case Qt::Key_Alt: return 18;
        case Qt::Key_Pause: return 19;
        case Qt::Key_CapsLock: return 20;
        case Qt::Key_Escape: return 27;
        case Qt::Key_PageUp: return 33;
        case Qt::Key_PageDown: return 34;
        case Qt::Key_End: return 35;
        case Qt::Key_Home: return 36;
        case Qt::Key_Left: return 37;
        case Qt::Key_Up: return 38;
        case Qt::Key_Right: return 39;
        case Qt::Key_Down: return 40;
        case Qt::Key_Insert: return 45;
        case Qt::Key_Delete: return 46;
        case Qt::Key_Comma: return 188;
        case Qt::Key_Period: return 190;
        default: return 0;
    }
}

std::int16_t ShiftState(Qt::KeyboardModifiers m) {
    std::int16_t s = 0;
    if (m & Qt::ShiftModifier) s |= kShiftMask;
    if (m & Qt::ControlModifier) s |= kCtrlMask;
    if (m & Qt::AltModifier) s |= kAltMask;
    return s;
}

}  // namespace

class Form::FormWidget : public QWidget {
public:
    explicit FormWidget(Form* form) : form_(form) {}
    void Detach() { form_ = nullptr; }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowActivate && form_ != nullptr) form_->Activated();
        return QWidget::event(e);
    }

    void closeEvent(QCloseEvent* e) override {
        if (form_ == nullptr || form_->Closing()) {
            e->accept();
        } else {
            e->ignore();
        }
    }

    // Drops: the controls take none, so every drag over the window ends here.
    void dragEnterEvent(QDragEnterEvent* e) override { Offer(e); }
    void dragMoveEvent(QDragMoveEvent* e) override { Offer(e); }

    void dropEvent(QDropEvent* e) override {
        const std::string path = Offer(e);
        if (path.empty()) return;
        // The handler may open a box; the drag's source is let go first.
        QTimer::singleShot(0, this, [this, path] {
            if (form_ != nullptr && !form_->Unloaded()) form_->OnFileDrop.Raise(path);
        });
    }

private:
    // Accepts the drag when it carries one local file and a handler wants it;
    // that file, or empty when the drag is refused.
    std::string Offer(QDropEvent* e) {
        std::string path;
        if (form_ != nullptr && !form_->Unloaded() && form_->OnFileDrop.Connected()) {
            path = DraggedFile(e->mimeData());
        }
        if (path.empty()) {
            e->setDropAction(Qt::IgnoreAction);
            e->ignore();
        } else {
            // The file is read, never moved: copy, when the source offers it.
            if (e->possibleActions() & Qt::CopyAction) e->setDropAction(Qt::CopyAction);
            e->accept();
        }
        return path;
    }

    Form* form_;
};

// Watches the application's key presses and raises KeyDown for those aimed at
// the window, before the focused control sees them.
class Form::KeyPreview : public QObject {
public:
    explicit KeyPreview(Form* form) : form_(form) { qApp->installEventFilter(this); }
    ~KeyPreview() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* e) override {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
        QWidget* window = form_->Widget();
        // A key goes first to the focused control, or to the window when no
        // control has the focus; a key that it ignores then travels up to the
        // parents. Only the first delivery counts.
        QWidget* focus = window->focusWidget();
        QWidget* first = (focus != nullptr) ? focus : window;
        if (receiver != first) return false;

        auto* key = static_cast<QKeyEvent*>(e);
        if (e->type() == QEvent::KeyRelease) {
            // The release of a consumed key is consumed too.
            if (key->key() == consumedKey_) {
                if (!key->isAutoRepeat()) consumedKey_ = 0;
                return true;
            }
            return false;
        }
        std::int16_t code = VirtualKey(key->key());
        if (code == 0) return false;
        form_->OnKeyDown.Raise(code, ShiftState(key->modifiers()));
        if (code == 0) {
            consumedKey_ = key->key();
            return true;
        }
        return false;
    }

private:
    Form* form_;
    int consumedKey_ = 0;
};

Form::Form(const Twips& clientArea) : Control(new FormWidget(this)) {
    QWidget* w = Widget();
    w->setAcceptDrops(true);
    w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                      Qt::MSWindowsFixedSizeDialogHint);
    w->setFixedSize(clientArea.width / kTwipsPerPixel, clientArea.height / kTwipsPerPixel);
    keyPreview_ = std::make_unique<KeyPreview>(this);
}

Form::~Form() {
    keyPreview_.reset();
    static_cast<FormWidget*>(Widget())->Detach();
}

std::string Form::Caption() const { return Widget()->windowTitle().toStdString(); }

void Form::SetCaption(const std::string& caption) { Widget()->setWindowTitle(QString::fromStdString(caption)); }

void Form::Show() {
    QWidget* w = Widget();
    if (QScreen* screen = w->screen()) {
        const QRect area = screen->availableGeometry();
        w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
    }
    w->show();
    w->raise();
    w->activateWindow();
    QTimer::singleShot(0, w, [this] {
        if (!everActivated_ && !unloaded_) Activated();
    });
}

void Form::Unload() {
    if (unloaded_) return;
    Widget()->close();
}

void Form::BringToFront() {
    if (unloaded_) return;
    QWidget* w = Widget();
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
}

std::string Form::DraggedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
    const QString host = urls.front().host();
    if (!host.isEmpty() && host != QStringLiteral("localhost")) return {};
    // The path's bytes as the URL escapes them: a name need not be UTF-8.
    const std::string path =
        QByteArray::fromPercentEncoding(urls.front().path(QUrl::FullyEncoded).toLatin1()).toStdString();
    std::error_code ignored;
    if (path.empty() || std::filesystem::is_directory(path, ignored)) return {};
    return path;
}

void* Form::hWnd() const { return reinterpret_cast<void*>(Widget()->winId()); }

void Form::Activated() {
    everActivated_ = true;
    OnActivate.Raise();
}

bool Form::Closing() {
    if (unloaded_) return true;
    std::int16_t cancel = 0;
    OnUnload.Raise(cancel);
    if (cancel != 0) return false;
    unloaded_ = true;
    return true;
}

}  // namespace velnoria::ui
