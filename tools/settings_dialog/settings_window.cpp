// kest-qt-settings: the compression settings dialog on X11 and Wayland
// desktops, a GTK 3 window of its own process. The library starts it beside
// the host with its end of a socket as descriptor N (--socket N), sends the
// settings and the test image, and waits for the answer: the settings chosen
// (OK, Enter) or a cancel (Cancel, Escape, the window closed). Without a
// display it exits at once and answers nothing, and the library then goes on
// without a window.
#include <gtk/gtk.h>
#include <glib-unix.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/dialog/dialog_texts.h"
#include "engine/dialog/preview.h"
#include "engine/dialog/settings_exchange.h"
#include "engine/dialog/settings_model.h"

#if defined(__SANITIZE_ADDRESS__)
// GTK keeps its caches until the process ends; they are not this program's leaks.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

using namespace kest::engine;
using namespace kest::engine::dialog;

// GTK marks the Alt key of a label with '_'.
std::string Mnemonic(const char* text) {
    std::string label;
    // "&Quality" becomes "_Quality".
    for (const char* c = text; *c != '\0'; ++c) label += *c == '&' ? '_' : *c;
    return label;
}

// The state shared by the signal handlers, which get a pointer to it as their `data`. It must stay
// at one address for as long as the dialog and the preview worker can call back. The model holds
// the choices; the widgets mirror it.
struct SettingsWindow {
    SettingsWindow(const DialogRequest& request)
        : model(request.temporal, request.spatial, request.image.width, request.image.height),
          depth(request.spatial.depth) {
        // Left null when the request brings no picture; main then starts no worker, and the
        // preview area shows a text instead.
        if (request.image.width > 0) image = std::make_shared<TestImage>(request.image);
    }

    SettingsModel model;
    int16_t depth;
    std::shared_ptr<const TestImage> image;
    std::unique_ptr<PreviewWorker> worker;
    // The ticket of the latest preview asked for; a preview that arrives with another ticket is
    // dropped.
    uint64_t wanted = 0;
    // Owns the pixels that `surface` draws from, so the two are replaced together, the surface
    // first.
    std::unique_ptr<Preview> shown;
    cairo_surface_t* surface = nullptr;
    // Set while FollowModel runs. GTK emits the change signals for values set by code too, and
    // without this flag the handlers would write half-updated controls back into the model.
    bool following = false;  // the controls are being set from the model

    GtkWidget* dialog = nullptr;
    GtkWidget* codecs = nullptr;
    GtkWidget* quality = nullptr;
    GtkWidget* qualityName = nullptr;
    GtkWidget* keyFrames = nullptr;
    GtkWidget* interval = nullptr;
    GtkWidget* keyNote = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* summary = nullptr;
};

// One finished preview on its way from the worker's callback to the main loop. ShowDelivered takes
// ownership of it and frees it, also when the preview is out of date.
struct Delivered {
    SettingsWindow* window;
    uint64_t ticket;
    std::unique_ptr<Preview> preview;
};

// Asks for a preview of the current codec and quality and remembers its ticket, which makes any
// earlier request obsolete. Without a test image there is no worker, and this does nothing.
void AskPreview(SettingsWindow& window) {
    if (!window.worker) return;
    window.wanted = window.worker->Ask(
        PreviewChoice{&window.model.Codec(), window.model.ChosenQuality(), window.depth == 32});
    gtk_label_set_text(GTK_LABEL(window.summary), texts::kMaking);
}

// The controls show what the model holds.
void FollowModel(SettingsWindow& window) {
    window.following = true;
    const SettingsModel& model = window.model;
    gtk_combo_box_set_active(GTK_COMBO_BOX(window.codecs), gint(model.SelectedCodec()));

    GtkRange* range = GTK_RANGE(window.quality);
    gtk_scale_clear_marks(GTK_SCALE(window.quality));
    // The slider ends at the highest level the codec offers: if the last one offered is 3, it runs
    // from 0 to 3. Levels below that which are not offered get no mark, and QualityChanged moves
    // the slider off them.
    size_t top = 0;
    for (size_t level = 0; level < kQualityLevelCount; ++level) {
        if (model.QualityOffered(level)) top = level;
    }
    const bool choosable = model.Quality() == QualityMode::Levels;
    // A codec without a choice of levels gets the full range, and the slider is made insensitive
    // below. Setting the range can move the current value, so the value is set afterwards.
    gtk_range_set_range(range, 0, double(choosable ? top : kQualityLevelCount - 1));
    for (size_t level = 0; level < kQualityLevelCount; ++level) {
        if (model.QualityOffered(level)) {
            gtk_scale_add_mark(GTK_SCALE(window.quality), double(level), GTK_POS_BOTTOM,
                               kQualityLevels[level].name);
        }
    }
    gtk_range_set_value(range, double(model.QualityLevelShown()));
    gtk_widget_set_sensitive(window.quality, choosable);
    const char* qualityName = model.Quality() == QualityMode::AlwaysLossless ? texts::kAlwaysLossless
                              : model.Quality() == QualityMode::Fixed      ? texts::kFixedQuality
                                                                           : kQualityLevels[model.QualityLevelShown()].name;
    gtk_label_set_text(GTK_LABEL(window.qualityName), qualityName);

    const bool keys = model.KeyFramesApply();
    gtk_widget_set_sensitive(window.keyFrames, keys);
    // The box shows unticked where key frames do not apply, while the model keeps its own setting.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(window.keyFrames), keys && model.KeyFramesOn());
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(window.interval), double(model.KeyFrameInterval()));
    gtk_widget_set_sensitive(window.interval, keys && model.KeyFramesOn());
    gtk_label_set_text(GTK_LABEL(window.keyNote), keys ? "" : texts::kEveryFrameKey);
    window.following = false;
}

void CodecChanged(GtkComboBox* box, gpointer data) {
    auto& window = *static_cast<SettingsWindow*>(data);
    if (window.following) return;
    // GTK reports -1 when no row is active; that becomes the first codec.
    window.model.SelectCodec(size_t(std::max(gtk_combo_box_get_active(box), 0)));
    // A new codec can change which quality levels are offered and whether key frames apply, so all
    // the controls are refreshed.
    FollowModel(window);
    AskPreview(window);
}

void QualityChanged(GtkRange* range, gpointer data) {
    auto& window = *static_cast<SettingsWindow*>(data);
    if (window.following) return;
    const size_t before = window.model.QualityLevelShown();
    // Adding 0.5 rounds to the nearest level, so 2.6 becomes 3. OfferedToward then turns that into
    // the level handed to the model.
    window.model.SelectQuality(window.model.OfferedToward(size_t(gtk_range_get_value(range) + 0.5)));
    FollowModel(window);  // the slider snaps to the level
    // A drag sends many changes within one level; a preview is asked for just when the level
    // really moved.
    if (window.model.QualityLevelShown() != before) AskPreview(window);
}

// Serves both the check box and the interval field, so it reads both instead of the widget that
// sent the signal. No preview is asked for, because the choice sent to the worker carries no key
// frame setting.
void KeyFramesChanged(GtkWidget*, gpointer data) {
    auto& window = *static_cast<SettingsWindow*>(data);
    if (window.following) return;
    const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(window.keyFrames));
    window.model.SetKeyFrames(on, gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(window.interval)));
    FollowModel(window);
}

gboolean DrawPreview(GtkWidget* widget, cairo_t* cairo, gpointer data) {
    auto& window = *static_cast<SettingsWindow*>(data);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cairo, 0.5, 0.5, 0.5);
    cairo_paint(cairo);
    // No surface means no preview has succeeded yet. After the first one, the last good picture
    // stays up while a new one is made or if that one fails.
    if (window.surface == nullptr) {
        cairo_set_source_rgb(cairo, 1, 1, 1);
        cairo_text_extents_t extents;
        const char* text = window.image ? texts::kMaking : texts::kNoTestImage;
        cairo_set_font_size(cairo, 14);
        cairo_text_extents(cairo, text, &extents);
        cairo_move_to(cairo, (width - extents.width) / 2, (height + extents.height) / 2);
        cairo_show_text(cairo, text);
        return TRUE;
    }
    // The whole picture, as large as fits, its aspect ratio kept.
    const double scale = std::min(width / window.shown->width, height / window.shown->height);
    const double x = (width - window.shown->width * scale) / 2, y = (height - window.shown->height * scale) / 2;
    // Cairo applies these to the coordinates drawn afterwards, so the picture can then be placed
    // at 0, 0 in its own pixels.
    cairo_translate(cairo, x, y);
    cairo_scale(cairo, scale, scale);
    cairo_set_source_surface(cairo, window.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
    cairo_paint(cairo);
    return TRUE;
}

// Runs on the main loop, where GTK may be called, once for each preview the worker hands over. The
// summary is updated even for a preview that failed, and the old picture then stays.
gboolean ShowDelivered(gpointer data) {
    std::unique_ptr<Delivered> delivered(static_cast<Delivered*>(data));
    SettingsWindow& window = *delivered->window;
    if (delivered->ticket != window.wanted) return G_SOURCE_REMOVE;  // overtaken by a later choice
    gtk_label_set_text(GTK_LABEL(window.summary), texts::PreviewSummary(*delivered->preview).c_str());
    if (!delivered->preview->made) return G_SOURCE_REMOVE;
    // The surface uses the pixels of `shown` without copying them, so it has to go before the
    // assignment below frees them.
    if (window.surface != nullptr) cairo_surface_destroy(window.surface);
    window.shown = std::move(delivered->preview);
    // BGRA rows are what cairo's RGB24 holds on a little-endian machine.
    window.surface = cairo_image_surface_create_for_data(window.shown->bgra.data(), CAIRO_FORMAT_RGB24,
                                                         window.shown->width, window.shown->height,
                                                         window.shown->width * 4);
    gtk_widget_queue_draw(window.area);
    return G_SOURCE_REMOVE;
}

// Enter confirms wherever the focus is, except on a button of its own: the codec list and the
// check box would take it for themselves (to open the list, to tick the box).
gboolean KeyPressed(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& window = *static_cast<SettingsWindow*>(data);
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window.dialog));
    if (focus == nullptr) return FALSE;
    // The focus can sit on a widget inside the codec list rather than on the list itself, hence
    // the ancestor test.
    const bool taken = focus == window.codecs || gtk_widget_is_ancestor(focus, window.codecs) || focus == window.keyFrames;
    // Other widgets keep GTK's own handling: a focused Cancel button still cancels on Enter, and
    // the interval field activates the default button.
    if (!taken) return FALSE;
    gtk_dialog_response(GTK_DIALOG(window.dialog), GTK_RESPONSE_OK);
    return TRUE;
}

GtkWidget* Label(const char* text) {
    GtkWidget* label = gtk_label_new_with_mnemonic(Mnemonic(text).c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    return label;
}

// Creates the widgets, fills them from the model and then connects the handlers. The choices go in
// a grid on the left, and the preview takes the space left over as the window grows.
void Build(SettingsWindow& window) {
    window.dialog = gtk_dialog_new_with_buttons(texts::kTitle, nullptr, GTK_DIALOG_MODAL, texts::kCancel,
                                                GTK_RESPONSE_CANCEL, texts::kOk, GTK_RESPONSE_OK, nullptr);
    // Makes OK the button that Enter in the interval field activates.
    gtk_dialog_set_default_response(GTK_DIALOG(window.dialog), GTK_RESPONSE_OK);
    gtk_window_set_position(GTK_WINDOW(window.dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(window.dialog), TRUE);

    GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 18);
    gtk_container_set_border_width(GTK_CONTAINER(columns), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(window.dialog))), columns, TRUE, TRUE, 0);
    GtkWidget* grid = gtk_grid_new();  // the choices, at the top left
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_widget_set_valign(grid, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(columns), grid, FALSE, FALSE, 0);

    // Column 0 is the text shown and column 1 tells whether the codec can be chosen. Rows follow
    // the order of the model's codecs, since CodecChanged passes the row number to the model as
    // the index.
    GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_BOOLEAN);
    for (const CodecOption& option : window.model.Codecs()) {
        GtkTreeIter row;
        gtk_list_store_append(store, &row);
        gtk_list_store_set(store, &row, 0, texts::CodecLabel(option.codec->name, option.reason).c_str(), 1,
                           option.enabled, -1);
    }
    window.codecs = gtk_combo_box_new_with_model(GTK_TREE_MODEL(store));
    // The combo box holds its own reference, so this one is given up.
    g_object_unref(store);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(window.codecs), text, TRUE);
    // Binding "sensitive" to column 1 greys out the codecs that are not enabled.
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(window.codecs), text, "text", 0, "sensitive", 1, nullptr);
    GtkWidget* codecLabel = Label(texts::kCodec);
    gtk_label_set_mnemonic_widget(GTK_LABEL(codecLabel), window.codecs);
    gtk_grid_attach(GTK_GRID(grid), codecLabel, 0, 0, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), window.codecs, 0, 1, 2, 1);

    // This range is provisional; FollowModel sets the one that fits the codec.
    window.quality = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, kQualityLevelCount - 1, 1);
    gtk_scale_set_draw_value(GTK_SCALE(window.quality), FALSE);
    gtk_range_set_round_digits(GTK_RANGE(window.quality), 0);
    gtk_widget_set_size_request(window.quality, 320, -1);
    window.qualityName = gtk_label_new("");
    GtkWidget* qualityLabel = Label(texts::kQuality);
    gtk_label_set_mnemonic_widget(GTK_LABEL(qualityLabel), window.quality);
    gtk_grid_attach(GTK_GRID(grid), qualityLabel, 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), window.qualityName, 1, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), window.quality, 0, 3, 2, 1);

    GtkWidget* keyRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    window.keyFrames = gtk_check_button_new_with_mnemonic(Mnemonic(texts::kKeyFrames).c_str());
    // The spin button keeps the interval between 1 and the model's maximum, so KeyFramesChanged
    // does not check it.
    window.interval = gtk_spin_button_new_with_range(1, SettingsModel::kMaxKeyFrameInterval, 1);
    gtk_entry_set_activates_default(GTK_ENTRY(window.interval), TRUE);
    gtk_box_pack_start(GTK_BOX(keyRow), window.keyFrames, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(keyRow), window.interval, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(keyRow), gtk_label_new(texts::kFrames), FALSE, FALSE, 0);
    window.keyNote = gtk_label_new("");
    gtk_widget_set_halign(window.keyNote, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(grid), keyRow, 0, 4, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), window.keyNote, 0, 5, 2, 1);
    gtk_widget_set_margin_top(qualityLabel, 12);
    gtk_widget_set_margin_top(window.qualityName, 12);
    gtk_widget_set_margin_top(keyRow, 12);

    GtkWidget* frame = gtk_frame_new(texts::kPreview);
    window.area = gtk_drawing_area_new();
    gtk_widget_set_size_request(window.area, 400, 300);
    gtk_widget_set_hexpand(window.area, TRUE);
    gtk_widget_set_vexpand(window.area, TRUE);
    gtk_container_add(GTK_CONTAINER(frame), window.area);
    window.summary = gtk_label_new(window.image ? texts::kMaking : texts::kNoTestImage);
    GtkWidget* previewColumn = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_pack_start(GTK_BOX(previewColumn), frame, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(previewColumn), window.summary, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(columns), previewColumn, TRUE, TRUE, 0);

    // The first fill comes before the handlers are connected, and main asks for the first preview
    // later, once the worker exists.
    FollowModel(window);
    g_signal_connect(window.codecs, "changed", G_CALLBACK(CodecChanged), &window);
    g_signal_connect(window.quality, "value-changed", G_CALLBACK(QualityChanged), &window);
    g_signal_connect(window.keyFrames, "toggled", G_CALLBACK(KeyFramesChanged), &window);
    g_signal_connect(window.interval, "value-changed", G_CALLBACK(KeyFramesChanged), &window);
    g_signal_connect(window.area, "draw", G_CALLBACK(DrawPreview), &window);
    g_signal_connect(window.dialog, "key-press-event", G_CALLBACK(KeyPressed), &window);
    gtk_widget_show_all(window.dialog);
    gtk_widget_grab_focus(window.codecs);
}

// The library went away (its host ended): nobody waits for an answer any more.
gboolean LibraryGone(gint, GIOCondition, gpointer data) {
    // Ends gtk_dialog_run in main as a cancel. The source is removed because a closed socket would
    // go on reporting the same condition.
    gtk_dialog_response(GTK_DIALOG(static_cast<SettingsWindow*>(data)->dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    int socket = -1;
    // Stopping one short of the end makes sure that --socket has a value after it; if it is given
    // twice, the later one counts.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0) socket = std::atoi(argv[i + 1]);
    }
    if (socket < 0) {
        std::fprintf(stderr, "kest-qt-settings: started by Kest_QT's library, with --socket N\n");
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    const std::optional<DialogRequest> request = ReceiveRequest(socket);
    // The exit status tells the cases apart: 2 for no socket or no request, 3 for no display, 1
    // for an answer that could not be sent, and 0 for one that was, a cancel included.
    if (!request) return 2;
    if (!gtk_init_check(&argc, &argv)) {
        // No display: the library goes on without a window.
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "kest-qt-settings: cannot open the display %s\n", display ? display : "(none)");
        return 3;
    }

    // Lives on main's stack until the end, after gtk_dialog_run has returned, so the pointers
    // given to the handlers stay valid.
    SettingsWindow window(*request);
    Build(window);
    if (window.image) {
        window.worker = std::make_unique<PreviewWorker>(window.image, [&window](uint64_t ticket, const Preview& made) {
            // The preview is copied because it arrives as a reference. g_idle_add may be called
            // from any thread and passes the work to the main loop.
            g_idle_add(ShowDelivered, new Delivered{&window, ticket, std::make_unique<Preview>(made)});
        });
        AskPreview(window);
    }
    // Watches for hang-up and errors alone, so data arriving on the socket does not close the
    // dialog.
    g_unix_fd_add(socket, GIOCondition(G_IO_HUP | G_IO_ERR), LibraryGone, &window);
    const gint response = gtk_dialog_run(GTK_DIALOG(window.dialog));
    // A number typed but not yet committed is taken over here. That triggers KeyFramesChanged and
    // so updates the model, which is why it comes before the model is read.
    gtk_spin_button_update(GTK_SPIN_BUTTON(window.interval));

    DialogAnswer answer;
    // Escape and closing the window give other responses than OK, so they count as a cancel.
    answer.confirmed = response == GTK_RESPONSE_OK;
    answer.temporal = window.model.Temporal();
    answer.spatial = window.model.Spatial();
    gtk_widget_hide(window.dialog);
    const bool sent = SendAnswer(socket, answer);
    // The worker's callback refers to `window`, so the worker goes first. The answer is already
    // sent by then, so the library does not wait for this.
    window.worker.reset();
    return sent ? 0 : 1;
}
