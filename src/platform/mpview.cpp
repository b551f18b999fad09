#include "src/platform/mpview.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "src/mpmenu.h"
#include "src/platform/display.h"
#include "src/platform/quitsignal.h"

static MpWindow* attached;

// A font a desktop has; the built-in one when none is found.
static const char* const fontPaths[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
};
static const float fontSize = 15.0f;

struct ContextScope {
  ImGuiContext* prev;
  explicit ContextScope(ImGuiContext* c) : prev(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(c); }
  ~ContextScope() { ImGui::SetCurrentContext(prev); }
};

static ImGuiContext* newContext() {
  ImGuiContext* prev = ImGui::GetCurrentContext();
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the view is kept in files
  io.LogFilename = nullptr;
  ImGui::StyleColorsLight();
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowRounding = 0;
  s.PopupRounding = 0;
  s.FrameRounding = 2;
  s.FrameBorderSize = 1;
  s.PopupBorderSize = 1;
  s.WindowBorderSize = 1;
  s.FramePadding = ImVec2(6, 4);
  s.ItemSpacing = ImVec2(8, 6);
  s.DisplaySafeAreaPadding = ImVec2(0, 0);
  s.WindowTitleAlign = ImVec2(0.0f, 0.5f);
  s.Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.45f);
  ImFont* font = nullptr;
  for (const char* path : fontPaths) {
    if (FILE* f = fopen(path, "rb")) {
      fclose(f);
      font = io.Fonts->AddFontFromFileTTF(path, fontSize);
      if (font) break;
    }
  }
  if (!font) io.Fonts->AddFontDefault();
  io.Fonts->Build();
  ImGui::SetCurrentContext(prev);
  return ctx;
}

static bool startBackends(SDL_Window* win, SDL_Renderer* ren) {
  if (!ImGui_ImplSDL2_InitForSDLRenderer(win)) return false;
  if (!ImGui_ImplSDLRenderer_Init(ren)) {
    ImGui_ImplSDL2_Shutdown();
    return false;
  }
  if (!ImGui_ImplSDLRenderer_CreateDeviceObjects()) {
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    return false;
  }
  return true;
}

static float lineHeight(ImGuiContext* ctx) {
  ContextScope scope(ctx);
  ImFont* f = ImGui::GetIO().Fonts->Fonts[0];
  return f->FontSize;
}

MpWindow* mp_view_open(SDL_Window* win, SDL_Renderer* ren) {
  if (!win || !ren) return nullptr;
  ImGuiContext* ctx = newContext();
  {
    ContextScope scope(ctx);
    if (!startBackends(win, ren)) {
      ImGui::DestroyContext(ctx);
      return nullptr;
    }
  }
  MpWindow* w = new MpWindow;
  w->win = win;
  w->ren = ren;
  w->ctx = ctx;
  {
    ContextScope scope(ctx);
    w->barHeight = (int)std::ceil(lineHeight(ctx) + 2 * ImGui::GetStyle().FramePadding.y);
  }
  SDL_RenderSetLogicalSize(ren, 0, 0);
  if (!attached) attached = w;
  return w;
}

void mp_view_close(MpWindow* w) {
  if (!w) return;
  {
    ContextScope scope(w->ctx);
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
  }
  ImGui::DestroyContext(w->ctx);
  if (attached == w) attached = nullptr;
  delete w;
}

MpWindow* mp_view_of(SDL_Window* win) { return attached && win && attached->win == win ? attached : nullptr; }

// The window an input event belongs to; 0 for events of no window.
static Uint32 eventWindow(const SDL_Event* ev) {
  switch (ev->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return ev->key.windowID;
    case SDL_TEXTINPUT:
      return ev->text.windowID;
    case SDL_TEXTEDITING:
      return ev->edit.windowID;
    case SDL_MOUSEMOTION:
      return ev->motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return ev->button.windowID;
    case SDL_MOUSEWHEEL:
      return ev->wheel.windowID;
    case SDL_WINDOWEVENT:
      return ev->window.windowID;
    default:
      return 0;
  }
}

static bool menuOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// ---------------------------------------------------------------------------
// The bar from the keyboard

static const MpMenu* menuAt(const std::vector<int>& chain) {
  const MpMenu* m = mp_menubar();
  for (int i : chain) {
    if (!m || i < 0 || i >= (int)m->items.size() || !m->items[i].sub) return nullptr;
    m = m->items[i].sub.get();
  }
  return m;
}

static bool choosable(const MpMenuItem& it) { return !it.separator && !it.grayed && (it.sub || it.id != 0); }

// The item's access key: the letter after a single "&", else its first character.
static int accessKey(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); i++) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return tolower((unsigned char)text[i + 1]);
    i++;
  }
  return text.empty() ? 0 : tolower((unsigned char)text[0]);
}

// The next choosable item after `from` in direction dir (1 or -1), wrapping; -1 when none.
static int nextItem(const MpMenu* m, int from, int dir) {
  int n = m ? (int)m->items.size() : 0;
  for (int k = 1; k <= n; k++) {
    int i = ((from < 0 ? (dir > 0 ? -1 : 0) : from) + dir * k % n + n) % n;
    if (choosable(m->items[i])) return i;
  }
  return -1;
}

static void navClose(MpWindow* w) {
  w->closeMenus = true;
  w->keyNav = false;
  w->navOpen.clear();
  w->navItem = -1;
}

static void navOpenBar(MpWindow* w, int index) {
  w->keyNav = true;
  w->navOpen = {index};
  w->navItem = nextItem(menuAt(w->navOpen), -1, 1);
}

// Enters a sub-menu, or sends the item's command and closes the menus.
static void navChoose(MpWindow* w, int index) {
  const MpMenu* m = menuAt(w->navOpen);
  if (!m || index < 0 || index >= (int)m->items.size() || !choosable(m->items[index])) return;
  const MpMenuItem& it = m->items[index];
  if (it.sub) {
    w->navOpen.push_back(index);
    w->navItem = nextItem(it.sub.get(), -1, 1);
    return;
  }
  mp_post_message(w->win, MP_WM_COMMAND, (uintptr_t)it.id, 0);
  navClose(w);
}

// A key for the bar; true when it was the bar's.
static bool navKey(MpWindow* w, const SDL_Keysym& k, bool open) {
  const MpMenu* bar = mp_menubar();
  if (!bar || bar->items.empty()) return false;
  int barCount = (int)bar->items.size();
  bool alt = (k.mod & KMOD_ALT) != 0;
  int letter = k.sym < 128 && isalnum(k.sym) ? tolower(k.sym) : 0;
  auto barWithKey = [&](int key) {
    for (int i = 0; i < barCount; i++) {
      if (bar->items[i].text.find('&') != std::string::npos && accessKey(bar->items[i].text) == key) return i;
    }
    return -1;
  };
  if (!open && !w->keyNav) {
    if (k.sym == SDLK_F10 && !(k.mod & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT))) {
      navOpenBar(w, 0);
      return true;
    }
    int i = alt && letter ? barWithKey(letter) : -1;
    if (i < 0) return false;
    navOpenBar(w, i);
    return true;
  }
  if (!w->keyNav) {  // opened with the mouse: the keyboard goes on from there
    w->keyNav = true;
    w->navOpen = w->openPath.empty() ? std::vector<int>{0} : w->openPath;
    w->navItem = -1;
  }
  const MpMenu* m = menuAt(w->navOpen);
  switch (k.sym) {
    case SDLK_ESCAPE:
    case SDLK_F10:
      navClose(w);
      return true;
    case SDLK_UP:
    case SDLK_DOWN:
      w->navItem = nextItem(m, w->navItem, k.sym == SDLK_DOWN ? 1 : -1);
      return true;
    case SDLK_RIGHT:
      if (m && w->navItem >= 0 && w->navItem < (int)m->items.size() && m->items[w->navItem].sub) {
        navChoose(w, w->navItem);
      } else {
        navOpenBar(w, (w->navOpen[0] + 1) % barCount);
      }
      return true;
    case SDLK_LEFT:
      if (w->navOpen.size() > 1) {
        w->navItem = w->navOpen.back();
        w->navOpen.pop_back();
      } else {
        navOpenBar(w, (w->navOpen[0] + barCount - 1) % barCount);
      }
      return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE:
      navChoose(w, w->navItem);
      return true;
    default:
      break;
  }
  if (!letter) return true;
  // One item with the key is chosen; among several, each press moves to the next.
  int first = -1, next = -1, count = 0;
  int n = m ? (int)m->items.size() : 0;
  for (int k2 = 1; k2 <= n; k2++) {
    int i = ((w->navItem < 0 ? -1 : w->navItem) + k2) % n;
    if (!choosable(m->items[i]) || accessKey(m->items[i].text) != letter) continue;
    if (first < 0) first = i;
    if (next < 0) next = i;
    count++;
  }
  if (count == 1) {
    navChoose(w, first);
  } else if (count > 1) {
    w->navItem = next;
  } else if (alt && barWithKey(letter) >= 0) {
    navOpenBar(w, barWithKey(letter));
  }
  return true;
}

bool mp_view_event(MpWindow* w, const SDL_Event* ev) {
  if (!w || eventWindow(ev) == 0 || eventWindow(ev) != SDL_GetWindowID(w->win)) return false;
  ContextScope scope(w->ctx);
  bool open = menuOpen() || w->keyNav;
  // The view follows the keys also while the bar is hidden, so that none stays held.
  ImGui_ImplSDL2_ProcessEvent(ev);
  if (!w->shown) return false;
  switch (ev->type) {
    case SDL_KEYDOWN:
      return navKey(w, ev->key.keysym, open);
    case SDL_KEYUP:
      // An open menu takes the keyboard, as a menu does: Esc closes it instead of the game.
      return open;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      w->keyNav = false;
      w->navOpen.clear();
      return open || ev->button.y < w->barHeight;
    case SDL_MOUSEWHEEL:
      return open;
    case SDL_WINDOWEVENT:
      if (ev->window.event == SDL_WINDOWEVENT_FOCUS_LOST && open) navClose(w);
      return false;
    default:
      return false;
  }
}

bool mp_keyboard_taken(MpWindow* w) {
  if (!w || !w->shown) return false;
  ContextScope scope(w->ctx);
  return w->keyNav || menuOpen();
}

SDL_Rect mp_picture_rect(int w, int h, int top) {
  int ah = h - top;
  if (w <= 0 || ah <= 0) return {0, top, 0, 0};
  double scale = std::min(w / 512.0, ah / 448.0);
  int pw = (int)std::lround(512 * scale), ph = (int)std::lround(448 * scale);
  return {(w - pw) / 2, top + (ah - ph) / 2, pw, ph};
}

void mp_dialog_pixels(int dluW, int dluH, float baseX, float baseY, int* w, int* h) {
  *w = (int)std::lround(dluW * baseX / 4);
  *h = (int)std::lround(dluH * baseY / 8);
}

// "&Multiplayer" shows as "Multiplayer"; "&&" is a literal ampersand.
static std::string label(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', i++;
      continue;
    }
    out += text[i];
  }
  return out;
}

static const std::string checkGutter = "      ";

// Where the "&" letter lands in the shown label; -1 without one.
static int markedIndex(const std::string& text) {
  int shown = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '&') {
      shown++;
    } else if (i + 1 < text.size() && text[i + 1] == '&') {
      shown++, i++;
    } else {
      return i + 1 < text.size() ? shown : -1;
    }
  }
  return -1;
}

// Underlines an item's "&" letter while the keyboard drives the bar or Alt is held, as
// desktop menus do; `at` is where the item's text starts.
static void underline(const MpWindow* w, const std::string& text, const std::string& before, ImVec2 at) {
  int k = markedIndex(text);
  if (k < 0 || !(w->keyNav || ImGui::GetIO().KeyAlt)) return;
  std::string shown = label(text);
  float x = at.x + ImGui::CalcTextSize((before + shown.substr(0, k)).c_str()).x;
  float cw = ImGui::CalcTextSize(shown.substr(k, 1).c_str()).x;
  float y = at.y + ImGui::GetFontSize();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(x, y), ImVec2(x + cw, y), ImGui::GetColorU32(ImGuiCol_Text));
}

// While the keyboard drives the bar, the menus of its chain are opened here and the
// innermost one's highlighted item is marked; what is open is noted for the keyboard.
static void keepOpen(MpWindow* w, int level, int index, const std::string& text) {
  if (!w->keyNav || (int)w->navOpen.size() <= level || w->navOpen[level] != index) return;
  if (!ImGui::IsPopupOpen(ImGui::GetID(text.c_str()), ImGuiPopupFlags_None)) ImGui::OpenPopup(text.c_str());
}

static void drawItems(MpWindow* w, const MpMenu* m, const std::string& path, bool enabled, int level) {
  bool innermost = w->keyNav && (int)w->navOpen.size() == level;
  // A sub-menu the keyboard left (Left) closes.
  if (innermost && ImGui::GetCurrentContext()->OpenPopupStack.Size > level) ImGui::ClosePopupToLevel(level, true);
  for (size_t i = 0; i < m->items.size(); i++) {
    const MpMenuItem& it = m->items[i];
    // Identifiers by position, so that a title that changes keeps its popup open.
    std::string id = path + "." + std::to_string(i);
    std::string text = label(it.text) + "###" + id;
    if (innermost && (int)i == w->navItem && !it.separator) {
      ImGuiWindow* win = ImGui::GetCurrentWindow();
      ImVec2 at = ImGui::GetCursorScreenPos();
      float sy = ImGui::GetStyle().ItemSpacing.y;
      win->DrawList->AddRectFilled(ImVec2(win->InnerRect.Min.x, at.y - sy / 2),
                                   ImVec2(win->InnerRect.Max.x, at.y + ImGui::GetTextLineHeight() + sy / 2),
                                   ImGui::GetColorU32(ImGuiCol_HeaderHovered));
    }
    ImVec2 at = ImGui::GetCursorScreenPos();
    at.y += ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
    if (!it.separator) underline(w, it.text, checkGutter, at);
    if (it.separator) {
      ImGui::Separator();
    } else if (it.sub) {
      std::string full = checkGutter + text;
      keepOpen(w, level, (int)i, full);
      if (ImGui::BeginMenu(full.c_str(), enabled && !it.grayed)) {
        w->openPath.resize(level);
        w->openPath.push_back((int)i);
        drawItems(w, it.sub.get(), id, true, level + 1);
        ImGui::EndMenu();
      }
    } else {
      // The tick goes in a column of its own before the label, as in a desktop menu.
      bool clicked = ImGui::MenuItem((checkGutter + text).c_str(), nullptr, false, enabled && !it.grayed && it.id != 0);
      if (it.checked) {
        ImVec2 at = ImGui::GetItemRectMin();
        float h = ImGui::GetItemRectSize().y, sz = ImGui::GetFontSize() * 0.75f;
        ImGui::RenderCheckMark(ImGui::GetWindowDrawList(), ImVec2(at.x + 2, at.y + (h - sz) / 2),
                               ImGui::GetColorU32(ImGuiCol_Text), sz);
      }
      if (clicked) mp_post_message(w->win, MP_WM_COMMAND, (uintptr_t)it.id, 0);
    }
  }
}

static void drawBar(MpWindow* w, bool enabled) {
  const MpMenu* bar = mp_menubar();
  w->openPath.clear();
  if (!bar) return;
  if (ImGui::BeginMainMenuBar()) {
    for (size_t i = 0; i < bar->items.size(); i++) {
      const MpMenuItem& it = bar->items[i];
      std::string text = label(it.text) + "###bar" + std::to_string(i);
      ImVec2 at = ImGui::GetCursorScreenPos();
      at.x += std::floor(ImGui::GetStyle().ItemSpacing.x * 0.5f);
      at.y += ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
      underline(w, it.text, "", at);
      if (it.sub) {
        if (enabled) keepOpen(w, 0, (int)i, text);
        if (ImGui::BeginMenu(text.c_str(), enabled && !it.grayed)) {
          w->openPath = {(int)i};
          drawItems(w, it.sub.get(), "bar" + std::to_string(i), true, 1);
          ImGui::EndMenu();
        }
      } else if (!it.separator && ImGui::MenuItem(text.c_str(), nullptr, it.checked, enabled && !it.grayed)) {
        mp_post_message(w->win, MP_WM_COMMAND, (uintptr_t)it.id, 0);
      }
    }
    ImGui::EndMainMenuBar();
  }
}

// ---------------------------------------------------------------------------
// Dialogs

// What the user did during a frame, applied to the dialog once the frame is drawn (the
// procedures may show message boxes).
struct Action {
  enum Kind { type, focus, click, select, dblclick, enter, cancel } kind;
  int id;
  int index;
  std::string text;
};

// An edit field's text box and the dialog's text of it. While the box is being edited it
// shows a buffer of its own: a text the dialog sets meanwhile replaces that buffer (the box
// then reports no change, and its buffer grows as a longer text needs), and only what the
// user does in the box counts as typing.
struct EditLink {
  const std::string* text;  // the dialog's
  ImGuiID box;
  bool digits;
  int limit;   // the field's limit (mp_edit_taken)
  bool typed;  // the user typed in the box during this frame
  std::string tooLong;  // what an edit past the limit would have made (the box keeps what it held)
};

// As a value set from outside does, an edit the box did not take whole leaves nothing to undo
// (the steps kept would apply to other contents).
static void forgetUndo(ImGuiID box) {
  if (ImGuiInputTextState* st = ImGui::GetInputTextState(box)) {
    st->Stb.undostate.undo_point = 0;
    st->Stb.undostate.undo_char_point = 0;
    st->Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
    st->Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
  }
}

static int editCallback(ImGuiInputTextCallbackData* data) {
  EditLink* link = (EditLink*)data->UserData;
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCharFilter:
      return link->digits && (data->EventChar < '0' || data->EventChar > '9');
    case ImGuiInputTextFlags_CallbackEdit:
      link->typed = true;
      if (!mp_edit_taken(*link->text, std::string(data->Buf, (size_t)data->BufTextLen), link->limit)) {
        // Not taken at all, so that nothing cut is ever in the field: the box goes back to the
        // field's text, the caret where the edit began (what was typed or pasted ended at it),
        // and the dialog is told what the edit would have made.
        link->tooLong.assign(data->Buf, (size_t)data->BufTextLen);
        int caret = data->CursorPos - (data->BufTextLen - (int)link->text->size());
        caret = caret < 0 ? 0 : caret > (int)link->text->size() ? (int)link->text->size() : caret;
        while (caret > 0 && ((unsigned char)(*link->text)[caret] & 0xC0) == 0x80) caret--;
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, link->text->c_str());
        data->SelectionStart = data->SelectionEnd = data->CursorPos = caret;
        forgetUndo(link->box);
      }
      return 0;
    case ImGuiInputTextFlags_CallbackAlways:
      if (link->text->compare(0, std::string::npos, data->Buf, data->BufTextLen) != 0) {
        // The room the box's own buffer has, whatever the size given for it says: a longer
        // text makes it grow.
        if (ImGuiInputTextState* st = ImGui::GetInputTextState(link->box)) {
          if (data->Buf == st->TextA.Data && data->BufSize > st->TextA.Size) data->BufSize = st->TextA.Size;
        }
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, link->text->c_str());
        data->SelectionStart = 0;
        data->SelectionEnd = data->CursorPos = data->BufTextLen;
        forgetUndo(link->box);
      }
      return 0;
    default:
      return 0;
  }
}

// Dialog base units of the view's font, as the window system derives them from a font.
static void baseUnits(float* bx, float* by) {
  const char* sample = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  *bx = ImGui::CalcTextSize(sample).x / 52.0f;
  *by = ImGui::GetFontSize() + 2;
}

static void drawControls(MpWindow* w, MpDialog* d, ImVec2 origin, std::vector<Action>& actions) {
  float bx, by;
  baseUnits(&bx, &by);
  auto px = [&](int x, int y) { return ImVec2(origin.x + x * bx / 4, origin.y + y * by / 8); };
  for (MpControl& c : d->controls) {
    ImVec2 pos = px(c.t.x, c.t.y);
    ImVec2 size(c.t.w * bx / 4, c.t.h * by / 8);
    std::string id = "##c" + std::to_string(&c - d->controls.data());
    ImGui::PushID(&c);
    switch (c.t.kind) {
      case MP_CTL_STATIC:
        ImGui::SetCursorPos(pos);
        ImGui::PushTextWrapPos(pos.x + size.x);
        ImGui::TextUnformatted(c.text.c_str());
        ImGui::PopTextWrapPos();
        break;
      case MP_CTL_EDIT: {
        float fh = ImGui::GetFrameHeight();
        ImGui::SetCursorPos(ImVec2(pos.x, pos.y + (size.y - fh) / 2));
        ImGui::SetNextItemWidth(size.x);
        if (w->focusFrames > 0 && d->focus == c.t.id) ImGui::SetKeyboardFocusHere();
        EditLink link = {&c.text, ImGui::GetID(id.c_str()), (c.t.style & MP_CS_DIGITS) != 0, c.limit, false, {}};
        // The box is given the same buffer every frame: while it is edited, its size is the one
        // the box took when the edit began (a text set meanwhile comes in through the callback).
        std::string& text = c.viewBuffer;
        if (ImGui::GetActiveID() != link.box) text = c.text;
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_CallbackAlways |
                                    ImGuiInputTextFlags_CallbackEdit;
        if (link.digits) flags |= ImGuiInputTextFlags_CallbackCharFilter;
        ImGui::InputText(id.c_str(), &text, flags, editCallback, &link);
        if (ImGui::IsItemActivated()) actions.push_back({Action::focus, c.t.id, 0, ""});
        if (!link.tooLong.empty()) {
          actions.push_back({Action::type, c.t.id, 0, link.tooLong});  // refused there, and said
        } else if (link.typed) {
          actions.push_back({Action::type, c.t.id, 0, text});
        }
        break;
      }
      case MP_CTL_BUTTON: {
        ImGui::SetCursorPos(pos);
        bool def = (c.t.style & MP_CS_DEFAULT) != 0;
        if (def) {
          ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
          ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.16f, 0.42f, 0.80f, 1.0f));
        }
        if (ImGui::Button((c.text + id).c_str(), size)) actions.push_back({Action::click, c.t.id, 0, ""});
        if (def) {
          ImGui::PopStyleColor();
          ImGui::PopStyleVar();
        }
        break;
      }
      case MP_CTL_LISTBOX:
        ImGui::SetCursorPos(pos);
        if (ImGui::BeginListBox(id.c_str(), size)) {
          for (size_t i = 0; i < c.items.size(); i++) {
            ImGui::PushID((int)i);
            if (ImGui::Selectable(c.items[i].c_str(), (int)i == c.sel, ImGuiSelectableFlags_AllowDoubleClick)) {
              bool dbl = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
              actions.push_back({dbl ? Action::dblclick : Action::select, c.t.id, (int)i, ""});
            }
            ImGui::PopID();
          }
          ImGui::EndListBox();
        }
        break;
    }
    ImGui::PopID();
  }
}

static void drawDialog(MpWindow* w, MpDialog* d, std::vector<Action>& actions) {
  float bx, by;
  baseUnits(&bx, &by);
  int dw, dh;
  mp_dialog_pixels(d->tpl->w, d->tpl->h, bx, by, &dw, &dh);
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  if (w->own) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##dialog", nullptr, flags | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
    drawControls(w, d, ImGui::GetCursorStartPos(), actions);
    ImGui::End();
  } else {
    const char* caption = d->tpl->caption;
    if (!ImGui::IsPopupOpen(caption)) ImGui::OpenPopup(caption);
    ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2((float)dw, dh + ImGui::GetFrameHeight()));
    bool open = true;
    if (ImGui::BeginPopupModal(caption, &open, flags)) {
      drawControls(w, d, ImGui::GetCursorStartPos(), actions);
      ImGui::EndPopup();
    }
    if (!open) actions.push_back({Action::cancel, 0, 0, ""});
  }
  ImGui::PopStyleVar();
  if (w->focusFrames > 0) w->focusFrames--;
}

static void apply(MpDialog* d, const Action& a) {
  if (d->ended) return;
  switch (a.kind) {
    case Action::type:
      mp_user_type(d, a.id, a.text.c_str());
      break;
    case Action::focus:
      mp_user_focus(d, a.id);
      break;
    case Action::click:
      mp_user_click(d, a.id);
      break;
    case Action::select:
      mp_user_select(d, a.id, a.index);
      break;
    case Action::dblclick:
      mp_user_dblclick(d, a.id, a.index);
      break;
    case Action::enter:
      mp_user_enter(d);
      break;
    case Action::cancel:
      mp_user_cancel(d);
      break;
  }
  mp_dlg_dispatch(d);
}

static void render(MpWindow* w, MpDialog* d, std::vector<Action>& actions) {
  ContextScope scope(w->ctx);
  ImGui_ImplSDLRenderer_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  if (w->closeMenus) {
    w->closeMenus = false;
    w->keyNav = false;
    w->navOpen.clear();
    if (ImGui::GetCurrentContext()->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, true);
  }
  if (w->shown && !w->own) drawBar(w, d == nullptr);
  if (d) drawDialog(w, d, actions);
  ImGui::Render();

  SDL_SetRenderDrawColor(w->ren, 0, 0, 0, 255);
  SDL_RenderClear(w->ren);
  if (!w->own && w->tex && w->haveSrc) {
    int ow = 0, oh = 0, ww = 0, wh = 0;
    SDL_GetRendererOutputSize(w->ren, &ow, &oh);
    SDL_GetWindowSize(w->win, &ww, &wh);
    int bar = w->shown && mp_menubar() ? w->barHeight : 0;
    int top = wh > 0 ? (int)std::lround((double)bar * oh / wh) : bar;
    SDL_Rect dst = mp_picture_rect(ow, oh, top);
    SDL_RenderCopy(w->ren, w->tex, &w->src, &dst);
  }
  ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
  SDL_RenderPresent(w->ren);
}

void mp_view_frame(MpWindow* w, SDL_Texture* tex, const SDL_Rect* src) {
  w->tex = tex;
  w->haveSrc = src != nullptr;
  if (src) w->src = *src;
  std::vector<Action> none;
  render(w, nullptr, none);
}

// A small window of the dialog's size, for a dialog opened before play.
static MpWindow* openOwn(MpDialog* d) {
  QuitSignalsHeld held;  // the threads the window starts take no quit signal
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  const char* driver = SDL_GetCurrentVideoDriver();
  // Nobody could answer a dialog on these: it declines, as without a display.
  if (!driver || !strcmp(driver, "dummy") || !strcmp(driver, "offscreen")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  ImGuiContext* ctx = newContext();
  int dw, dh;
  {
    ContextScope scope(ctx);
    ImFont* f = ImGui::GetIO().Fonts->Fonts[0];
    float bx = f->CalcTextSizeA(f->FontSize, 1e9f, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz").x / 52.0f;
    mp_dialog_pixels(d->tpl->w, d->tpl->h, bx, f->FontSize + 2, &dw, &dh);
  }
  SDL_Window* win = SDL_CreateWindow(d->tpl->caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, dw, dh, 0);
  SDL_Renderer* ren = nullptr;
  if (win) {
    ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!ren) ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  }
  bool ok = ren != nullptr;
  if (ok) {
    ContextScope scope(ctx);
    ok = startBackends(win, ren);
  }
  if (!ok) {
    ImGui::DestroyContext(ctx);
    if (ren) SDL_DestroyRenderer(ren);
    if (win) SDL_DestroyWindow(win);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  display_watch(win);
  MpWindow* w = new MpWindow;
  w->win = win;
  w->ren = ren;
  w->ctx = ctx;
  w->own = true;
  return w;
}

static void closeOwn(MpWindow* w) {
  {
    ContextScope scope(w->ctx);
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
  }
  ImGui::DestroyContext(w->ctx);
  display_forget(w->win);
  SDL_DestroyRenderer(w->ren);
  SDL_DestroyWindow(w->win);
  delete w;
  // The video subsystem stays up for play: it holds what Copy put on the clipboard. What the
  // window left queued (closing it asks to quit) is not the game's.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// Events the play loop needs after the dialog; the rest belong to the dialog.
static bool forPlayLoop(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_QUIT:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      return true;
    default:
      return false;
  }
}

intptr_t mp_view_modal(MpDialog* d) {
  MpWindow* w = mp_view_of(d->owner);
  bool own = false;
  if (!w) {
    w = openOwn(d);
    own = w != nullptr;
  }
  if (!w) {
    mp_user_cancel(d);  // the procedure stops what it started
    return d->result;
  }
  d->window = w->win;
  w->focusFrames = 2;
  std::vector<SDL_Event> keep;
  std::vector<Action> actions;
  // A key that presses a button (Enter, Esc, the close box, quitting) waits for the next
  // frame, which takes the input that came before it; what comes after it stays queued.
  bool pending = false;
  Action key = {Action::cancel, 0, 0, ""};
  Uint32 winId = SDL_GetWindowID(w->win);
  while (!d->ended) {
    if (mp_modal_idle) mp_modal_idle(mp_modal_ctx);
    int wait = mp_dlg_timers(d, SDL_GetTicks());
    mp_dlg_dispatch(d);
    if (d->ended) break;
    actions.clear();
    render(w, d, actions);
    for (const Action& a : actions) apply(d, a);
    if (pending) apply(d, key);
    pending = false;
    if (d->ended) break;
    if (display_lost() || quit_signal()) {  // as the close box
      pending = true, key.kind = Action::cancel;
      continue;
    }
    // Frames while something moves; the timer's next tick bounds the wait.
    int timeout = wait < 0 || wait > 16 ? 16 : wait;
    SDL_Event ev;
    if (!SDL_WaitEventTimeout(&ev, timeout)) continue;
    do {
      bool mine = eventWindow(&ev) == winId;
      if (ev.type == SDL_QUIT) {
        if (!own) keep.push_back(ev);
        pending = true, key.kind = Action::cancel;
      } else if (forPlayLoop(ev)) {
        if (!own) keep.push_back(ev);
      } else if (mine && ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE) {
        pending = true, key.kind = Action::cancel;
      } else if (mine && ev.type == SDL_KEYDOWN &&
                 (ev.key.keysym.sym == SDLK_RETURN || ev.key.keysym.sym == SDLK_KP_ENTER) &&
                 !(ev.key.keysym.mod & KMOD_ALT)) {
        pending = true, key.kind = Action::enter;
      } else if (mine && ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_ESCAPE) {
        pending = true, key.kind = Action::cancel;
      } else if (mine) {
        ContextScope scope(w->ctx);
        ImGui_ImplSDL2_ProcessEvent(&ev);
      }
    } while (!pending && SDL_PollEvent(&ev));
  }
  d->window = nullptr;
  if (own) {
    closeOwn(w);
  } else {
    // The dialog's popup closes with it; one frame leaves the picture without it.
    w->closeMenus = true;
    std::vector<Action> none;
    render(w, nullptr, none);
  }
  for (SDL_Event& ev : keep) SDL_PushEvent(&ev);
  return d->result;
}

// ---------------------------------------------------------------------------
// The bar on the game window


MpWindow* mp_attach(SDL_Window* win, bool online) {
  SDL_Renderer* ren = win ? SDL_GetRenderer(win) : nullptr;
  if (!ren) return nullptr;
  build_menu(online);
  MpWindow* w = mp_view_open(win, ren);
  if (!w) return nullptr;
  mp_event_type();
  return w;
}

void mp_show_menu(MpWindow* w, int show) {
  if (!w || !mp_menubar()) return;
  w->shown = show != 0;
}



int mp_bar_height(const MpWindow* w) { return w && w->shown && mp_menubar() ? w->barHeight : 0; }

void mp_client_size(const MpWindow* w, int* width, int* height) {
  int cw = 0, ch = 0;
  if (w) SDL_GetWindowSize(w->win, &cw, &ch);
  ch -= mp_bar_height(w);
  if (ch < 0) ch = 0;
  if (width) *width = cw;
  if (height) *height = ch;
}

bool mp_window_event(MpWindow* w, const SDL_Event* ev) { return w && mp_view_event(w, ev); }

void mp_present(MpWindow* w, SDL_Renderer* ren, SDL_Texture* tex, const SDL_Rect* src) {
  if (w) {
    mp_view_frame(w, tex, src);
    return;
  }
  SDL_RenderClear(ren);
  SDL_RenderCopy(ren, tex, src, nullptr);
  SDL_RenderPresent(ren);
}


// ---------------------------------------------------------------------------
// Modal dialogs and the menu test

intptr_t (*mp_run_modal)(MpDialog* d) = mp_view_modal;

int mp_dialog(SDL_Window* owner, int join, int port, int delay, const char* lh, mp_choice* out) {
  prepare(port, delay, lh);
  MpDialog* d = join ? mp_dlg_create(IDD_JOIN, join_proc, owner, true) : mp_dlg_create(IDD_HOST, host_proc, owner, true);
  if (!d) return 0;
  intptr_t r = mp_run_modal(d);
  mp_dlg_destroy(d);
  if (r != MP_IDOK) return 0;
  if (out) *out = *mp_current_choice();
  return 1;
}


void mp_post_testcmd(MpWindow* w, int player, int choice) {
  bool attached = w && w->shown && mp_menubar();
  int cw = 0, chh = 0;
  mp_client_size(w, &cw, &chh);
  printf("window: menu bar %s, client area %ldx%ld\n", attached ? "attached" : "MISSING", (long)cw, (long)chh);
  if (attached) dump_menu(mp_menubar(), 0);
  SDL_Window* win = w ? w->win : nullptr;
  mp_post_message(win, MP_WM_COMMAND, IDM_TESTCMD, 0);
  if (player >= 0) mp_post_message(win, MP_WM_COMMAND, (uintptr_t)(IDM_CONTROLLER_BASE + 32 * player + choice), 0);
}
