// The dialog on Windows: a native modal dialog inside the library, its
// template made in memory and its controls created in code (common controls
// for the quality slider and the key frame interval), its preview a DIB drawn
// to fit. It is modal to the host's active window and runs on the calling
// thread; the preview is made on a worker thread and posted back.
#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/dialog/dialog_texts.h"
#include "engine/dialog/settings_dialog.h"
#include "engine/dialog/settings_model.h"

namespace kest::engine::dialog {
namespace {

// The ids start at 100, clear of IDOK and IDCANCEL, which arrive through the same WM_COMMAND.
// Labels that are never addressed again get -1 instead.
enum ControlId : int {
    kCodecs = 100,
    kQuality,
    kQualityName,
    kKeyFrames,
    kInterval,
    kIntervalArrows,
    kKeyNote,
    kPreviewArea,
    kSummary,
};
// Posted from the worker's thread: wParam carries the ticket, lParam a heap Preview that whoever
// takes the message off the queue must delete.
constexpr UINT kPreviewMade = WM_APP + 1;

// The first conversion measures and the second fills. Lengths are passed explicitly, so no
// terminator is counted. Empty text returns early because MultiByteToWideChar treats a length of
// zero as an error.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

// Everything one open dialog holds. It lives on the stack of ShowSettingsDialog and is reached
// from the window through DWLP_USER. The worker's callback holds the window handle and no pointer
// to this, so these fields are touched on the dialog's thread alone.
struct Dialog {
    Dialog(const SCTemporalSettings& temporal, const SCSpatialSettings& spatial, const TestImage* test)
        : model(temporal, spatial, test ? test->width : 0, test ? test->height : 0), depth(spatial.depth) {
        // A copy under shared ownership, so the worker's thread does not depend on the caller's
        // picture. Without an image no worker is started and no preview is asked for.
        if (test != nullptr && test->width > 0) image = std::make_shared<TestImage>(*test);
    }

    SettingsModel model;
    // The depth the host came with; 32 asks for a preview with alpha.
    int16_t depth;
    std::shared_ptr<const TestImage> image;
    std::unique_ptr<PreviewWorker> worker;
    // The ticket of the newest request; results that carry another ticket are dropped.
    uint64_t wanted = 0;
    // The last preview that succeeded. It stays on view while a newer one is being made, and also
    // when that one fails.
    std::unique_ptr<Preview> shown;
    HWND window = nullptr;
    // True while FollowModel writes to the controls, so that the notifications those writes cause
    // are not taken for the user's input.
    bool following = false;
};

HWND Control(const Dialog& dialog, int id) { return GetDlgItem(dialog.window, id); }

void SetText(const Dialog& dialog, int id, const std::string& text) {
    SetWindowTextW(Control(dialog, id), Wide(text).c_str());
}

// A control at a place given in dialog units, so it scales with the dialog's font and the DPI.
HWND Make(HWND window, const wchar_t* className, const std::string& text, DWORD style, int x, int y, int width,
          int height, int id) {
    RECT place{x, y, x + width, y + height};
    MapDialogRect(window, &place);
    HWND control = CreateWindowExW(0, className, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, place.left,
                                   place.top, place.right - place.left, place.bottom - place.top, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A control made in code starts with the system font, so the dialog's own is handed to it.
    SendMessageW(control, WM_SETFONT, SendMessageW(window, WM_GETFONT, 0, 0), FALSE);
    return control;
}

// Replaces whatever request was outstanding: its ticket no longer equals wanted, so its result is
// ignored if it still arrives. The result comes as a posted message on this same thread, so wanted
// is stored before it can be looked at.
void AskPreview(Dialog& dialog) {
    if (!dialog.worker) return;
    dialog.wanted =
        dialog.worker->Ask(PreviewChoice{&dialog.model.Codec(), dialog.model.ChosenQuality(), dialog.depth == 32});
    SetText(dialog, kSummary, texts::kMaking);
}

// The controls show what the model holds.
void FollowModel(Dialog& dialog) {
    // Setting the interval's text sends EN_CHANGE before SetWindowTextW returns. Without this flag
    // Command would write half-updated controls back into the model.
    dialog.following = true;
    const SettingsModel& model = dialog.model;
    SendMessageW(Control(dialog, kCodecs), CB_SETCURSEL, model.SelectedCodec(), 0);

    // The slider ends at the highest level the codec offers. Levels below it may still be missing:
    // with 0, 1 and 3 offered, top is 3 and the slider can stop at 2, which WM_HSCROLL then
    // corrects.
    size_t top = 0;
    for (size_t level = 0; level < kQualityLevelCount; ++level) {
        if (model.QualityOffered(level)) top = level;
    }
    const bool choosable = model.Quality() == QualityMode::Levels;
    HWND quality = Control(dialog, kQuality);
    SendMessageW(quality, TBM_SETRANGE, TRUE, MAKELPARAM(0, choosable ? top : kQualityLevelCount - 1));
    SendMessageW(quality, TBM_SETPOS, TRUE, LPARAM(model.QualityLevelShown()));
    EnableWindow(quality, choosable);
    SetText(dialog, kQualityName,
            model.Quality() == QualityMode::AlwaysLossless ? texts::kAlwaysLossless
            : model.Quality() == QualityMode::Fixed        ? texts::kFixedQuality
                                                           : kQualityLevels[model.QualityLevelShown()].name);

    // The interval can be edited only when the codec has key frames to place and the box is
    // ticked; otherwise the field still shows the model's number, but disabled.
    const bool keys = model.KeyFramesApply();
    EnableWindow(Control(dialog, kKeyFrames), keys);
    SendMessageW(Control(dialog, kKeyFrames), BM_SETCHECK, keys && model.KeyFramesOn() ? BST_CHECKED : BST_UNCHECKED,
                 0);
    SetText(dialog, kInterval, std::to_string(model.KeyFrameInterval()));
    EnableWindow(Control(dialog, kInterval), keys && model.KeyFramesOn());
    EnableWindow(Control(dialog, kIntervalArrows), keys && model.KeyFramesOn());
    SetText(dialog, kKeyNote, keys ? "" : texts::kEveryFrameKey);
    dialog.following = false;
}

// Runs once, from WM_INITDIALOG. The order of creation is the tab order, and the Alt key of a
// label moves to the next control after it that takes the focus, so each label must be made before
// the control it names.
void Build(Dialog& dialog) {
    HWND window = dialog.window;
    Make(window, L"STATIC", texts::kCodec, 0, 7, 7, 180, 9, -1);
    // Drawn by the dialog, so a codec that cannot be chosen shows greyed, as a disabled item does.
    HWND codecs = Make(window, L"COMBOBOX", "",
                       CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP, 7, 18, 180,
                       160, kCodecs);
    // Added in the model's order, without sorting, so a position in the list is also the index
    // that SelectCodec and DrawCodec use.
    for (const CodecOption& option : dialog.model.Codecs()) {
        SendMessageW(codecs, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(Wide(texts::CodecLabel(option.codec->name, option.reason)).c_str()));
    }
    Make(window, L"STATIC", texts::kQuality, 0, 7, 40, 80, 9, -1);
    Make(window, L"STATIC", "", SS_RIGHT, 90, 40, 97, 9, kQualityName);
    Make(window, TRACKBAR_CLASSW, "", TBS_AUTOTICKS | TBS_HORZ | WS_TABSTOP, 7, 50, 180, 18, kQuality);
    Make(window, L"BUTTON", texts::kKeyFrames, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 78, 80, 12, kKeyFrames);
    HWND interval = Make(window, L"EDIT", "", ES_NUMBER | WS_BORDER | WS_TABSTOP, 90, 78, 44, 12, kInterval);
    // Made with no size, because UDS_ALIGNRIGHT places it at the edge of its buddy once that is
    // set. UDS_SETBUDDYINT writes each step into the field, which raises EN_CHANGE, so the arrows
    // reach the model by the same path as typing.
    HWND arrows = Make(window, UPDOWN_CLASSW, "", UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                       0, 0, 0, 0, kIntervalArrows);
    SendMessageW(arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(interval), 0);
    // This bounds the arrows, not the keyboard: a number typed outside the range still goes to the
    // model.
    SendMessageW(arrows, UDM_SETRANGE32, 1, SettingsModel::kMaxKeyFrameInterval);
    Make(window, L"STATIC", texts::kFrames, 0, 138, 80, 40, 9, -1);
    Make(window, L"STATIC", "", 0, 7, 96, 180, 9, kKeyNote);
    Make(window, L"STATIC", texts::kPreview, 0, 195, 7, 218, 9, -1);
    Make(window, L"STATIC", "", SS_OWNERDRAW | WS_BORDER, 195, 18, 218, 150, kPreviewArea);
    Make(window, L"STATIC", dialog.image ? texts::kMaking : texts::kNoTestImage, SS_CENTER, 195, 171, 218, 9,
         kSummary);
    Make(window, L"BUTTON", texts::kOk, BS_DEFPUSHBUTTON | WS_TABSTOP, 309, 184, 50, 14, IDOK);
    Make(window, L"BUTTON", texts::kCancel, BS_PUSHBUTTON | WS_TABSTOP, 363, 184, 50, 14, IDCANCEL);
    SetWindowTextW(window, Wide(texts::kTitle).c_str());
    // Must come last, as it writes to controls made throughout the lines above.
    FollowModel(dialog);
}

// Paints the whole area on each request, background first, so the bands beside a picture of
// another shape are covered too.
void DrawPreview(const Dialog& dialog, const DRAWITEMSTRUCT& item) {
    const RECT area = item.rcItem;
    FillRect(item.hDC, &area, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (!dialog.shown) {
        SetBkMode(item.hDC, TRANSPARENT);
        SetTextColor(item.hDC, RGB(255, 255, 255));
        RECT text = area;
        DrawTextW(item.hDC, Wide(dialog.image ? texts::kMaking : texts::kNoTestImage).c_str(), -1, &text,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    // The whole picture, as large as fits, its aspect ratio kept.
    const Preview& preview = *dialog.shown;
    // The smaller ratio makes both sides fit. A 1920 by 1080 picture in a 300 by 200 area gets
    // min(0.15625, 0.185), is drawn 300 by 168, and starts 16 rows down to be centred.
    const double scale = std::min(double(width) / preview.width, double(height) / preview.height);
    const int drawnWidth = int(preview.width * scale), drawnHeight = int(preview.height * scale);
    // A 32-bit BI_RGB bitmap has the byte order of the preview's pixels and needs no row padding,
    // so they are passed without conversion. The fourth byte is ignored: alpha does not show here.
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = preview.width;
    info.bmiHeader.biHeight = -preview.height;  // rows top to bottom, as the pixels lie
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // HALFTONE averages pixels when shrinking instead of dropping them. Windows asks for the brush
    // origin to be set again after choosing this mode.
    SetStretchBltMode(item.hDC, HALFTONE);
    SetBrushOrgEx(item.hDC, 0, 0, nullptr);
    StretchDIBits(item.hDC, area.left + (width - drawnWidth) / 2, area.top + (height - drawnHeight) / 2, drawnWidth,
                  drawnHeight, 0, 0, preview.width, preview.height, preview.bgra.data(), &info, DIB_RGB_COLORS,
                  SRCCOPY);
}

void DrawCodec(const Dialog& dialog, const DRAWITEMSTRUCT& item) {
    // An item of -1 means the box has no selection to draw.
    if (item.itemID == UINT(-1)) return;
    const auto& codecs = dialog.model.Codecs();
    const bool enabled = item.itemID < codecs.size() && codecs[item.itemID].enabled;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    // A codec that cannot be chosen keeps the plain background even under the cursor, so it never
    // looks selectable.
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected && enabled ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, GetSysColor(!enabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const LRESULT length = SendMessageW(item.hwndItem, CB_GETLBTEXTLEN, item.itemID, 0);
    // One more character than the text, for the terminator CB_GETLBTEXT writes. An error reports a
    // negative length, which counts as zero.
    std::wstring text(size_t(std::max<LRESULT>(length, 0)) + 1, L'\0');
    SendMessageW(item.hwndItem, CB_GETLBTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
    RECT place = item.rcItem;
    place.left += 2;
    DrawTextW(item.hDC, text.c_str(), -1, &place, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_COMBOBOXEDIT) == 0) {
        DrawFocusRect(item.hDC, &item.rcItem);
    }
}

// Takes the user's changes from the controls into the model. Only a change of codec asks for a new
// preview here: the preview is a single key frame, so the interval has no effect on it.
void Command(Dialog& dialog, int id, int code) {
    if (dialog.following) return;
    SettingsModel& model = dialog.model;
    if (id == kCodecs && code == CBN_SELCHANGE) {
        // CB_GETCURSEL gives a negative value when nothing is selected, which must not reach the
        // conversion to size_t.
        const LRESULT chosen = SendMessageW(Control(dialog, kCodecs), CB_GETCURSEL, 0, 0);
        const bool changed = chosen >= 0 && model.SelectCodec(size_t(chosen));
        FollowModel(dialog);  // a codec that cannot be chosen goes back to the one that was
        if (changed) AskPreview(dialog);
    } else if ((id == kKeyFrames && code == BN_CLICKED) || (id == kInterval && code == EN_CHANGE)) {
        // The box and the field are read together whichever of them changed, since SetKeyFrames
        // takes both.
        const bool on = SendMessageW(Control(dialog, kKeyFrames), BM_GETCHECK, 0, 0) == BST_CHECKED;
        BOOL read = FALSE;
        // An empty field leaves read FALSE. Ticking the box then keeps the model's interval, and
        // clearing the field while typing changes nothing.
        const UINT interval = GetDlgItemInt(dialog.window, kInterval, &read, FALSE);
        if (id == kKeyFrames) {
            model.SetKeyFrames(on, read ? int32_t(interval) : model.KeyFrameInterval());
            FollowModel(dialog);
        } else if (read) {
            model.SetKeyFrames(on, int32_t(interval));  // the field keeps what is being typed
        }
    }
}

// Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer, so dialog
// can be null in the other cases. TRUE means the message was handled.
INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            // The pointer ShowSettingsDialog passed in. It is stored before Build, because
            // creating and filling the controls already sends messages back to this procedure.
            dialog = reinterpret_cast<Dialog*>(lParam);
            SetWindowLongPtrW(window, DWLP_USER, lParam);
            dialog->window = window;
            Build(*dialog);
            if (dialog->image) {
                dialog->worker =
                    std::make_unique<PreviewWorker>(dialog->image, [window](uint64_t ticket, const Preview& made) {
                        // Runs on the worker's thread, so it posts a copy and touches no control.
                        // A successful post hands the copy to the message; if the post fails, the
                        // pointer still owns it and frees it.
                        auto posted = std::make_unique<Preview>(made);
                        if (PostMessageW(window, kPreviewMade, WPARAM(ticket), reinterpret_cast<LPARAM>(posted.get()))) {
                            posted.release();
                        }
                    });
                AskPreview(*dialog);
            }
            SetFocus(Control(*dialog, kCodecs));
            return FALSE;  // the focus is set
        }
        case kPreviewMade: {
            // Ownership is taken before the ticket is compared, so an overtaken preview is freed
            // as well.
            std::unique_ptr<Preview> made(reinterpret_cast<Preview*>(lParam));
            if (dialog == nullptr || uint64_t(wParam) != dialog->wanted) return TRUE;  // overtaken
            SetText(*dialog, kSummary, texts::PreviewSummary(*made));
            // A failed preview changes the summary line alone; the last good picture stays in
            // place.
            if (made->made) {
                dialog->shown = std::move(made);
                InvalidateRect(Control(*dialog, kPreviewArea), nullptr, FALSE);
            }
            return TRUE;
        }
        case WM_DRAWITEM:
            if (dialog != nullptr && wParam == kPreviewArea) {
                DrawPreview(*dialog, *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
                return TRUE;
            }
            if (dialog != nullptr && wParam == kCodecs) {
                DrawCodec(*dialog, *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
                return TRUE;
            }
            return FALSE;
        case WM_HSCROLL:
            if (dialog != nullptr && !dialog->following &&
                reinterpret_cast<HWND>(lParam) == Control(*dialog, kQuality)) {
                const size_t before = dialog->model.QualityLevelShown();
                const LRESULT position = SendMessageW(Control(*dialog, kQuality), TBM_GETPOS, 0, 0);
                // The slider can stop on a level the codec does not offer. OfferedToward turns the
                // position into an offered one, and FollowModel moves the thumb there.
                dialog->model.SelectQuality(dialog->model.OfferedToward(size_t(std::max<LRESULT>(position, 0))));
                FollowModel(*dialog);
                // One drag sends many scroll messages, and several can land on the same level.
                // Comparing with the level before keeps them from restarting the preview.
                if (dialog->model.QualityLevelShown() != before) AskPreview(*dialog);
            }
            return TRUE;
        case WM_COMMAND:
            if (dialog == nullptr) return FALSE;
            // Enter arrives as IDOK, Escape and the title bar's close button as IDCANCEL. The 1 or
            // 0 given here is what DialogBoxIndirectParamW returns to ShowSettingsDialog.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(window, LOWORD(wParam) == IDOK ? 1 : 0);
                return TRUE;
            }
            Command(*dialog, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_DESTROY:
            if (dialog != nullptr) {
                // Resetting joins the worker's thread, so closing waits for a preview in progress.
                // That cannot deadlock on the callback, as PostMessageW does not wait for this
                // thread. The queue is emptied afterwards: done earlier, a preview posted in
                // between would never be deleted.
                dialog->worker.reset();  // nothing is posted after this
                MSG left;
                while (PeekMessageW(&left, window, kPreviewMade, kPreviewMade, PM_REMOVE)) {
                    delete reinterpret_cast<Preview*>(left.lParam);
                }
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// The template: an empty modal dialog of the system's dialog font, centred; the controls come in
// WM_INITDIALOG. Dialog units follow the font, so the whole scales with the DPI.
std::vector<WORD> DialogTemplate() {
    // The header must be followed by the menu, the class, the title, the point size and the font
    // name, in that order, as a run of 16-bit words. The item count stays zero because no controls
    // are described here.
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE header{};
    // DS_SETFONT is what makes Windows read a point size and a font name after the title; the flag
    // and those words must stay together.
    header.style = DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    header.cx = 420;
    header.cy = 205;
    std::memcpy(words.data(), &header, sizeof header);
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    for (const wchar_t c : Wide(texts::kTitle)) words.push_back(WORD(c));
    words.push_back(0);
    words.push_back(8);  // points
    for (const wchar_t* c = L"MS Shell Dlg"; *c != L'\0'; ++c) words.push_back(WORD(*c));
    words.push_back(0);
    return words;
}

// The host's window the dialog is modal to: the calling thread's active window, else the
// foreground window when it is one of this process's.
HWND HostWindow() {
    // GetActiveWindow sees windows of the calling thread only, so a host that calls from another
    // thread gets the second choice.
    if (HWND active = GetActiveWindow()) return active;
    HWND foreground = GetForegroundWindow();
    DWORD process = 0;
    if (foreground != nullptr) GetWindowThreadProcessId(foreground, &process);
    // With no foreground window, process stays 0 and the dialog opens without an owner, as it does
    // when another program is in front.
    return process == GetCurrentProcessId() ? foreground : nullptr;
}

// Services and other sessions without a desktop the user sees get no window.
bool DesktopShown() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    // If the window station cannot be queried, the dialog is tried anyway.
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Per-monitor DPI awareness for this thread while the dialog is open, where Windows has it
// (Windows 10 1607 on); older systems scale the dialog by the system DPI.
class DpiAwareness {
public:
    DpiAwareness() {
        // Looked up at run time, because a direct import would keep the library from loading on a
        // Windows without this function.
        HMODULE user = GetModuleHandleW(L"user32.dll");
        set_ = user ? reinterpret_cast<Setter>(reinterpret_cast<void*>(GetProcAddress(user, "SetThreadDpiAwarenessContext")))
                    : nullptr;
        if (set_ != nullptr) before_ = set_(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));  // per monitor v2
    }
    ~DpiAwareness() {
        // The thread belongs to the host, so its former awareness is put back. A null before_
        // means the change was refused and there is nothing to undo.
        if (set_ != nullptr && before_ != nullptr) set_(before_);
    }
    DpiAwareness(const DpiAwareness&) = delete;
    DpiAwareness& operator=(const DpiAwareness&) = delete;

private:
    using Setter = HANDLE(WINAPI*)(HANDLE);
    Setter set_ = nullptr;
    HANDLE before_ = nullptr;
};

// Finds the module that contains this function, which inside a library is not the host's
// executable. The reference count is left alone, so the handle must not be freed.
HMODULE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

// Blocks until the dialog closes. The caller's settings are written only after OK; on the other
// outcomes they stay as they were.
DialogOutcome ShowSettingsDialog(SCTemporalSettings& temporal, SCSpatialSettings& spatial, const TestImage* image) {
    if (!DesktopShown()) return DialogOutcome::NotShown;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // Set before the dialog is created, since a window takes its DPI awareness from the thread at
    // creation.
    DpiAwareness awareness;
    // Must outlive the modal call below, because the window keeps a bare pointer to it.
    Dialog dialog(temporal, spatial, image);
    const std::vector<WORD> form = DialogTemplate();
    const INT_PTR result = DialogBoxIndirectParamW(ThisModule(), reinterpret_cast<LPCDLGTEMPLATEW>(form.data()),
                                                   HostWindow(), DialogProcedure, reinterpret_cast<LPARAM>(&dialog));
    // -1 means the dialog could not be created, which is reported apart from a cancel.
    if (result == -1) return DialogOutcome::NotShown;
    if (result != 1) return DialogOutcome::Cancelled;
    temporal = dialog.model.Temporal();
    spatial = dialog.model.Spatial();
    return DialogOutcome::Confirmed;
}

}  // namespace kest::engine::dialog
#endif
