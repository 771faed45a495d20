// The dialogs as real windows under Wine (they need the test run's X display): the framework's entry
// controls, pages, keys and clicks, and the settings dialog on a real settings file with the system's
// data protection, with the connection test and the entity list fed by stand-in workers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "core/worker.h"
#include "engine/engine.h"
#include "platform/win/win32.h"
#include "core/protect.h"
#include "settings/secret.h"
#include "surface.h"
#include "ui/dialog.h"
#include "ui/dialogs.h"
#include "ui/mainwin.h"
#include "unit/settings_support.h"
#include "view/signin.h"

using namespace tv;

namespace {

// Both an unset and an empty DISPLAY count as no display; the tests then skip rather than fail on
// a window that cannot be made.
bool haveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Runs the messages waiting for this thread through the dialogs' keyboard handling, as the message loop does.
void pumpDialogs() {
  // Never blocks: it returns as soon as the queue is empty. A message that dlgMessage takes is
  // neither translated nor dispatched, so an Enter it handled does not reach the entry control as
  // well.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (dlgMessage(m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// A click on a spot without a widget would start the system's window drag, which waits for the mouse.
void clickOn(dialog& d, const widget& w) {
  // The widget's centre in logical coordinates, less what the dialog has scrolled it by; S turns
  // it into pixels. The hit test must name this very widget, so one that is covered, hidden or
  // scrolled away fails the test here and gets no click.
  double x = w.x + w.w / 2, y = w.y + w.h / 2 - d.shift(w);
  if (d.hit(x, y) != &w) {
    ADD_FAILURE() << "not clickable: " << w.id;
    return;
  }
  SendMessageW(d.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(S(x), S(y)));
  SendMessageW(d.hwnd, WM_LBUTTONUP, 0, MAKELPARAM(S(x), S(y)));
}

// The key is posted, not sent: SendMessage would go straight to the window's procedure and pass by
// dlgMessage, which is where Enter, Escape and Tab are handled.
void key(HWND target, WPARAM vk) {
  PostMessageW(target, WM_KEYDOWN, vk, 1);
  pumpDialogs();
}

// The inputs of all pages in building order, hidden ones included. The pointers lead into d.ws and
// are good only as long as the dialog object lives.
std::vector<widget*> inputs(dialog& d) {
  std::vector<widget*> r;
  for (auto& w : d.ws)
    if (w.input()) r.push_back(&w);
  return r;
}

// The widget with that id on the current page.
widget& shown(dialog& d, std::string_view id) {
  // A reference has no value for "not found", so a missing widget throws, which GoogleTest reports
  // as a failure of the running test.
  for (auto& w : d.ws)
    if (w.id == id && d.visible(w)) return w;
  throw std::runtime_error("no widget " + std::string(id));
}

// The first label whose text begins with the prefix.
const widget* textStarting(dialog& d, std::string_view prefix) {
  // Neither the page nor the hide flag is looked at: a match says that the dialog holds the text,
  // not that it is on the screen. A test that cares about the page checks d.page as well.
  for (auto& w : d.ws)
    if (w.id.empty() && w.text.starts_with(prefix)) return &w;
  return nullptr;
}

// A dialog window of this test by its title ("" for any): the test programs run side by side with
// others that show the same dialogs.
HWND ownDialog(const std::wstring& title) {
  // The enumeration takes a plain function, so its lambda cannot capture; title and result travel
  // through the LPARAM instead. Holding the title by reference is enough, as the enumeration is
  // over before this function returns.
  struct find {
    const std::wstring& title;
    HWND found = nullptr;
  } f{title};
  // Asking for the windows of this thread alone is what keeps the dialogs of programs running
  // alongside out of the result.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM lp) -> BOOL {
        auto& f = *reinterpret_cast<find*>(lp);
        wchar_t cls[32] = L"", text[128] = L"";
        GetClassNameW(w, cls, 32);
        GetWindowTextW(w, text, 128);
        // The class is compared too, so that other windows of the thread do not match an empty
        // title. The buffer holds 127 characters, and a longer title would never compare equal.
        if (std::wstring(cls) == L"TarvolinDlg" && (f.title.empty() || f.title == text)) f.found = w;
        // FALSE ends the enumeration at the first match.
        return f.found ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

std::string windowText(HWND h) {
  wchar_t buf[256] = L"";
  GetWindowTextW(h, buf, 256);
  return u8(buf);
}

}  // namespace

// Builds a small dialog with one input on each of two pages and walks it through its life:
// controls, text, clicks, hover, keys, and the end of its window. The steps build on each other,
// for instance on the toggle staying on and on page 1 staying current.
TEST(DialogScreen, EntryControlsPagesKeysAndClicks) {
  if (!haveDisplay()) GTEST_SKIP() << "needs the test run's X display";
  tvt::ensureGfx();
  dlgInit();
  int oks = 0, closes = 0;
  std::vector<std::string> clicks;
  auto d = newDialog("Probe", 480);
  d->head("Probe");
  static constexpr const char* names[] = {"Eins", "Zwei"};
  static constexpr double xs[] = {20, 120}, ws[] = {90, 90};
  d->tabs(names, xs, 58, ws);
  // Widgets made from here on belong to this page; -1 further down puts the button on every page.
  d->newWidgetPage = 0;
  // This and the following references are kept while more widgets are added, so the test relies on
  // d->ws not moving its elements when it grows.
  widget& a = d->field("Feld A", "äöü 東京", false, 20, 100, 230);
  widget& tog = d->toggle("tog:x", "Schalter", false, 20, 150, 200);
  d->newWidgetPage = 1;
  widget& b = d->field("Feld B", "geheim", true, 20, 100, 230);
  d->newWidgetPage = -1;
  widget& ok = d->pill("ok", "OK", 250, 200, 100, 30, col::green);
  // The suffix records the toggle's state at the moment of the call. "tog:x+on" can therefore come
  // out only if the toggle was flipped before onClick ran.
  d->onClick = [&](const std::string& id) { clicks.push_back(id + (tog.on ? "+on" : "")); };
  d->onOK = [&] { oks++; };
  d->onClose = [&] { closes++; };
  d->show(nullptr, 260);
  ASSERT_TRUE(d->alive());
  EXPECT_EQ(windowText(d->hwnd), "Probe – Tarvolin");
  EXPECT_EQ(dialogOf(d->hwnd), d);

  // One EDIT control per input, numbered from 1000 by widget position, inside its input widget.
  HWND ea = static_cast<HWND>(a.edit), eb = static_cast<HWND>(b.edit);
  ASSERT_TRUE(ea && eb);
  // The position is found by address, since a field has no id to search for; the loop ends because
  // a is itself an element of d->ws.
  int ia = 0;
  while (&d->ws[size_t(ia)] != &a) ia++;
  EXPECT_EQ(GetDlgItem(d->hwnd, 1000 + ia), ea);
  RECT r{};
  GetWindowRect(ea, &r);
  // GetWindowRect gives screen coordinates. Taken as two points, the rectangle is mapped to the
  // dialog's client area, where the widget's own coordinates apply.
  MapWindowPoints(nullptr, d->hwnd, reinterpret_cast<POINT*>(&r), 2);
  box want = editBox(a, fontAdd);
  EXPECT_EQ(r.left, S(want.x));
  EXPECT_EQ(r.right - r.left, S(want.w));
  // Top and bottom land on whole pixels separately, so the height may differ by one from the
  // scaled value.
  EXPECT_NEAR(r.bottom - r.top, want.h * dpiScale, 1);
  // 0x25CF is the filled circle shown in place of each character; 0 means that the control shows
  // its text plainly.
  EXPECT_EQ(SendMessageW(eb, EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
  EXPECT_EQ(SendMessageW(ea, EM_GETPASSWORDCHAR, 0, 0), 0);
  EXPECT_TRUE(IsWindowVisible(ea));
  EXPECT_FALSE(IsWindowVisible(eb)) << "page 1 is not current";

  // Text crosses the control unchanged, whatever the code page.
  EXPECT_EQ(val(&a), "äöü 東京");
  // The printer sign lies beyond U+FFFF: two UTF-16 units in the control, the four bytes F0 9F 96
  // A8 in the program's UTF-8. A conversion unit by unit would break it.
  SetWindowTextW(ea, L"neu ß \U0001F5A8");
  EXPECT_EQ(val(&a), "neu ß \xF0\x9F\x96\xA8");
  set(&b, "Ω-Code");
  EXPECT_EQ(windowText(eb), "Ω-Code");

  // Clicks: a toggle flips before onClick; a tab switches the page and its controls.
  clickOn(*d, tog);
  clickOn(*d, *find(*d, "tab:1"));
  EXPECT_EQ(d->page, 1);
  EXPECT_FALSE(IsWindowVisible(ea));
  EXPECT_TRUE(IsWindowVisible(eb));
  clickOn(*d, ok);
  // One entry per click, in order. The later two end in "+on" as well because the toggle was not
  // touched again.
  EXPECT_EQ(clicks, (std::vector<std::string>{"tog:x+on", "tab:1+on", "ok+on"}));
  // Field B was built at the same 20, 100 as field A, so with page 1 current this spot lies on B's
  // control.
  EXPECT_FALSE(d->hit(float(a.x + 5), float(a.y + 5))) << "the input's control takes the mouse";

  // Hovering a button asks for the hand cursor; the background does not.
  SendMessageW(d->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(S(ok.x + 5), S(ok.y + 5)));
  EXPECT_EQ(d->hover, "ok");
  // The point is left of the button and below its lower edge at 230, inside the window's height of
  // 260: no widget there.
  SendMessageW(d->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(S(5), S(240)));
  EXPECT_EQ(d->hover, "");

  // Enter and Escape inside an entry control, and on the dialog itself, through the message loop's hook.
  SetFocus(eb);
  key(eb, VK_RETURN);
  EXPECT_EQ(oks, 1);
  key(eb, VK_ESCAPE);
  EXPECT_EQ(closes, 1);
  key(d->hwnd, VK_ESCAPE);
  EXPECT_EQ(closes, 2);
  clickOn(*d, *find(*d, "close"));
  EXPECT_EQ(closes, 3);
  // With onClose set, Escape and the close button only call it; all three requests so far left the
  // window standing.
  EXPECT_TRUE(d->alive()) << "the owner's close function decides";

  // Without onClose the close request destroys the window, and the hook lets its messages pass.
  d->onClose = nullptr;
  // Kept in a variable, because the handle is still needed after the dialog has let go of its
  // window.
  HWND h = d->hwnd;
  key(h, VK_ESCAPE);
  EXPECT_FALSE(d->alive());
  EXPECT_FALSE(IsWindow(h));
  // The window is gone but the widgets live on with d: the control's handle is cleared, and val
  // answers from the widget's stored text.
  EXPECT_EQ(a.edit, nullptr);
  EXPECT_EQ(val(&a), "neu ß \xF0\x9F\x96\xA8") << "the last text stays with the widget";
  MSG m{};
  m.hwnd = h;
  m.message = WM_KEYDOWN;
  EXPECT_FALSE(dlgMessage(m));
}

namespace {

// The settings dialog on a real settings file, with the engine's workers replaced by stand-ins.
struct SettingsScreen : ::testing::Test {
  // Members are destroyed in reverse order: the engine goes before the settings it was built on,
  // and the folder goes last, after the store that works on a file in it.
  tvt::tempDir dir;
  // The file does not exist at first, so a test that writes none beforehand starts as a first run.
  std::string path = dir.at("Tarvolin.ini");
  std::unique_ptr<winIni> store;
  std::unique_ptr<settings> s;
  std::unique_ptr<engine> e;
  // Each start the engine asked for, with its configuration. A test reads that with std::get,
  // which throws if the worker was given another kind's type.
  std::vector<std::pair<std::string, workerArgs>> started;
  std::function<void(const std::string&, std::stop_token, out)> body = [](const std::string&, std::stop_token, out) {};
  // The engine's clock. It stands still until a test moves it, so long waits cost no real time.
  moment t = clock::now();

  static void SetUpTestSuite() {
    tvt::ensureGfx();
    dlgInit();
  }
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "needs the test run's X display";
    // The real data protection of the system, to encrypt and to decrypt, so the tests see what
    // would truly end up in the file.
    protectFn = [](const std::string& b) { return dpapi(b, true); };
    unprotectFn = [](const std::string& b) { return dpapi(b, false); };
    drainEvents();
    load();
  }
  void TearDown() override {
    // The dialog goes first, while the engine and the store it works with still exist. GoogleTest
    // calls TearDown after a skipped SetUp too, when none of them was made.
    settingsDestroy();
    consumers() = eventConsumers{};
    theEngine = nullptr;
    theStore = nullptr;
    // Both hooks are global and outlast the fixture; from here on they report failure by returning
    // no value.
    protectFn = unprotectFn = [](const std::string&) { return std::optional<std::string>(); };
  }
  // As at the program's start, from the file.
  void load() {
    // A dialog still open belongs to the old settings and must be gone before they are replaced.
    // On the first call there is no engine and nothing to close.
    if (e) settingsDestroy();
    store = std::make_unique<winIni>(path);
    // The second argument is the documents folder; without a stored value the snapshot folder
    // becomes its subfolder Tarvolin.
    s = std::make_unique<settings>(loadSettings(*store, "C:\\Users\\jo\\Documents"));
    e = std::make_unique<engine>(*s);
    e->nowFn = [this] { return t; };
    e->startFn = [this](const std::string& kind, const workerArgs& a) {
      started.emplace_back(kind, a);
      // The worker gets a copy of its own, so a test can set the next body while an earlier worker
      // is still running.
      auto b = body;
      return startWorker(kind, [b, kind](std::stop_token ctx, out o) { b(kind, ctx, o); });
    };
    theEngine = e.get();
    theStore = store.get();
  }
  // Null if no settings window came up. The dialog is looked up by its window's title because
  // settingsShow hands nothing back.
  std::shared_ptr<dialog> open(int page = 0) {
    settingsShow(page);
    HWND h = ownDialog(L"Einstellungen – Tarvolin");
    return h ? dialogOf(h) : nullptr;
  }
  bool isOpen() { return ownDialog(L"Einstellungen – Tarvolin") != nullptr; }
  // Delivers worker events until pred holds (at most 10 s).
  bool deliverUntil(const std::function<bool()>& pred) {
    // 1000 rounds of 10 ms. The condition is checked before each round and once more after the
    // last, so an event delivered in the final round still counts. Delivery runs on this thread,
    // so pred may read the widgets without a lock.
    for (int i = 0; i < 1000 && !pred(); i++) {
      dispatchEvents();
      pumpDialogs();
      Sleep(10);
    }
    return pred();
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> r;
    for (auto& [k, a] : started) r.push_back(k);
    return r;
  }
};

// The inputs of the three tabs in building order.
enum { inName, inIp, inSerial, inCode, inHaIn, inHaOut, inHaToken, inFfmpeg, inSnap };

}  // namespace

TEST_F(SettingsScreen, FirstRunSavesTheTypedPrinterWithItsCodeProtectedAndEveryTextIntact) {
  auto d = open();
  ASSERT_TRUE(d);
  auto in = inputs(*d);
  // Nine inputs over all three tabs, the number of names in the enum above; an input added to a
  // tab shifts the indexes behind it and needs its name there.
  ASSERT_EQ(in.size(), 9u);
  EXPECT_EQ(val(in[inName]), "Mein Drucker");
  EXPECT_EQ(find(*d, "prnNext")->text, "Mein Drucker   (1/1, aktiv)");
  EXPECT_EQ(val(in[inSnap]), "C:\\Users\\jo\\Documents\\Tarvolin");
  const std::string name = "Drucker Ω 東京 \xF0\x9F\x96\xA8", snap = "C:\\Bilder\\Jürgen\\東京";
  set(in[inName], name);
  set(in[inIp], " 192.168. 1.50 ");
  set(in[inSerial], "01s00c 000000001");
  set(in[inCode], "12345678");
  set(in[inSnap], snap);
  clickOn(*d, *find(*d, "save"));
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"cam", "mq"})) << "new connection data: the workers start";

  const std::string bytes = tvt::fileBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "a UTF-16 file";
  // The two bytes of the byte order mark are skipped; the rest is two bytes per unit, so a file of
  // 2 + 2n bytes gives n units.
  std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  EXPECT_EQ(wide.find(L"12345678"), std::wstring::npos) << "the access code in clear";
  // The code is searched for in both encodings, as UTF-16 above and as single bytes here: either
  // would give it away.
  EXPECT_EQ(bytes.find("12345678"), std::string::npos);
  EXPECT_NE(wide.find(L"AccessCode=dpapi:"), std::wstring::npos);

  // As after a restart.
  load();
  EXPECT_EQ(s->cur().name, name);
  // Blanks are taken out in the middle as well as at the ends, and the serial number is put in
  // capitals: "01s00c 000000001" was typed.
  EXPECT_EQ(s->cur().ip, "192.168.1.50");
  EXPECT_EQ(s->cur().serial, "01S00C000000001");
  EXPECT_EQ(s->cur().code, "12345678");
  EXPECT_EQ(s->snapDir, snap);
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(val(inputs(*again)[inName]), name);
  EXPECT_EQ(val(inputs(*again)[inSnap]), snap);

  // Saving again without changes keeps the protected code exactly and starts nothing.
  const std::string code = store->get("Drucker_1", "AccessCode", "");
  // Encrypting the same text again gives different bytes with this data protection, so an equal
  // entry shows that the stored one was kept and not made anew.
  started.clear();
  key(again->hwnd, VK_RETURN);
  EXPECT_FALSE(isOpen()) << "Enter saves";
  EXPECT_EQ(store->get("Drucker_1", "AccessCode", ""), code);
  EXPECT_TRUE(started.empty()) << "no connection value changed";
}

TEST_F(SettingsScreen, CancelAndEscapeLeaveTheFileByteForByte) {
  // A comment, blanks around one "=", empty lines and an unusual order of sections: rewriting the
  // file would be likely to disturb at least one of them, even with the values unchanged.
  const std::string original =
      "; written by hand\r\n[Anzeige]\r\nOverlay = "
      "2\r\n\r\n[Drucker_1]\r\nName=Werkstatt\r\n[Allgemein]\r\nAnzahl=1\r\n";
  tvt::writeBytes(path, original);
  load();
  auto d = open(2);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->page, 2);
  auto in = inputs(*d);
  set(in[inName], "Anders");
  set(in[inHaIn], "http://ha:8123");
  clickOn(*d, *find(*d, "tog:aspect"));
  clickOn(*d, *find(*d, "ovl"));
  clickOn(*d, *find(*d, "cancel"));
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(tvt::fileBytes(path), original);
  EXPECT_EQ(s->cur().name, "Werkstatt");
  // The file's Overlay = 2. The click on "ovl" changed only the dialog's own state, which went
  // with it.
  EXPECT_EQ(s->overlay, overlayMode::detailed);

  d = open();
  ASSERT_TRUE(d);
  set(inputs(*d)[inIp], "10.0.0.1");
  // The focus is in the entry control this time: Escape must close the dialog from there too, and
  // drop the address just typed.
  SetFocus(static_cast<HWND>(inputs(*d)[inIp]->edit));
  key(static_cast<HWND>(inputs(*d)[inIp]->edit), VK_ESCAPE);
  EXPECT_FALSE(isOpen());
  EXPECT_EQ(tvt::fileBytes(path), original);
  EXPECT_EQ(s->cur().ip, "");
}

TEST_F(SettingsScreen, InvalidInputIsShownOnTheFirstTabAndNothingIsSaved) {
  // Opened on the last tab, so that the jump to the first one can be seen.
  auto d = open(2);
  ASSERT_TRUE(d);
  auto in = inputs(*d);
  set(in[inIp], "192.168.1.300");
  set(in[inSerial], "01S00C000000001");
  set(in[inCode], "12345678");
  clickOn(*d, *find(*d, "save"));
  ASSERT_TRUE(isOpen());
  EXPECT_EQ(d->page, 0) << "the error shows on the first tab";
  // 300 is above 255, the most one part of an address can be. The serial number and the code are
  // valid, so only the camera line complains.
  const widget* line = textStarting(*d, "✗  Kamera: IP-Adresse ungültig");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->col, col::red);

  set(in[inIp], "192.168.1.30");
  set(in[inSerial], "  ");
  clickOn(*d, *find(*d, "save"));
  ASSERT_TRUE(isOpen());
  // A serial number of blanks alone counts as missing, not as malformed.
  ASSERT_TRUE(textStarting(*d, "✗  Status: Seriennummer fehlt"));
  // Each attempt replaces the earlier verdict: with the address corrected, the camera's error is
  // gone.
  EXPECT_FALSE(textStarting(*d, "✗  Kamera"));

  set(in[inSerial], "01S-00C");
  // Creating a printer first takes over the form as saving does, so bad input stops it too and the
  // count stays at 1/1.
  clickOn(*d, *find(*d, "prnNew"));
  EXPECT_TRUE(textStarting(*d, "✗  Status: Seriennummer: nur Buchstaben und Ziffern"));
  EXPECT_EQ(find(*d, "prnNext")->text, "Mein Drucker   (1/1, aktiv)") << "no new printer";
  EXPECT_FALSE(std::filesystem::exists(tvt::u8p(path))) << "nothing written";
  EXPECT_TRUE(started.empty());
}

TEST_F(SettingsScreen, SavingKeepsWhatTheProgramLearntWhileTheDialogWasOpen) {
  s->cur().ip = "192.168.1.20";
  s->cur().code = "12345678";
  s->cur().serial = "01S00C000000001";
  // Saved and loaded again, so that the dialog opens on values that are already in the file.
  s->save(*store);
  load();
  auto d = open();
  ASSERT_TRUE(d);
  // The status reports a new address; the Home Assistant stream finds the light; O switches the overlay; a
  // sign-in stores its region.
  s->cur().ip = "192.168.1.21";
  s->cur().haLight = "light.werkstatt_licht";
  s->overlay = overlayMode::detailed;
  s->region = "China";
  set(inputs(*d)[inName], "Werkstatt");
  clickOn(*d, *find(*d, "save"));
  EXPECT_EQ(s->cur().name, "Werkstatt");
  EXPECT_EQ(s->cur().ip, "192.168.1.21");
  EXPECT_EQ(s->cur().haLight, "light.werkstatt_licht");
  EXPECT_EQ(s->overlay, overlayMode::detailed);
  EXPECT_EQ(s->region, "China");
  // Read back from the file, to show that the values were stored and not merely left in memory.
  load();
  EXPECT_EQ(s->cur().ip, "192.168.1.21");
  EXPECT_EQ(s->cur().name, "Werkstatt");
}

TEST_F(SettingsScreen, SignInWhileTheFormIsRefusedShowsTheAccountsPrinterAndSavesIt) {
  auto d = open();
  ASSERT_TRUE(d);
  auto in = inputs(*d);
  set(in[inIp], "192.168.1.50");
  set(in[inSerial], "01S00C00000000-1");  // a typing error: the form cannot be stored
  clickOn(*d, *find(*d, "save"));
  ASSERT_TRUE(isOpen());

  // A finished sign-in made by hand, with one device: its serial number, name, access code and
  // model are the values expected further down.
  signIn got;
  got.token = "token-1", got.user = "u_1001";
  got.devs = {{"01S00C000000001", "X1C Werkstatt", "12345678", "True", "X1 Carbon"}};
  // The order matters: the settings take the account's printer first, then the open form is told
  // to show it. The form's refused serial number must give way, or the next save would be refused
  // again.
  signInApply(*e, *store, got, "anna@example.com", "Global");
  settingsAccountMerged(got.devs, 0);
  ASSERT_TRUE(isOpen());
  EXPECT_EQ(val(in[inSerial]), "01S00C000000001");
  EXPECT_EQ(val(in[inCode]), "12345678");
  EXPECT_EQ(val(in[inName]), "X1C Werkstatt");
  EXPECT_EQ(val(in[inIp]), "192.168.1.50") << "typed, not brought by the sign-in";

  clickOn(*d, *find(*d, "save"));
  EXPECT_FALSE(isOpen());
  load();
  // The account's device filled the existing entry; no second printer was added beside it.
  ASSERT_EQ(s->prn.size(), 1u);
  EXPECT_EQ(s->cur().serial, "01S00C000000001");
  EXPECT_EQ(s->cur().code, "12345678");
  EXPECT_EQ(s->cur().model, "X1 Carbon");
  EXPECT_EQ(s->cur().ip, "192.168.1.50");
}

TEST_F(SettingsScreen, ConnectionTestShowsBothVerdictsOrWhyThereIsNone) {
  auto d = open();
  ASSERT_TRUE(d);
  auto in = inputs(*d);
  widget& probe = *find(*d, "probe");
  // Without address and code there is nothing to connect to: the reason is shown and no worker
  // starts.
  clickOn(*d, probe);
  EXPECT_TRUE(textStarting(*d, "✗  Kamera: Bitte IP-Adresse und Access Code eintragen"));
  EXPECT_TRUE(started.empty());

  set(in[inIp], "127.0.0.1");
  set(in[inCode], "1234 5678");
  set(in[inSerial], "01s00c000000001");
  clickOn(*d, *find(*d, "camt"));  // "Einzelbilder"
  // One line carries both verdicts, the camera's first and the status connection's second; "ok:"
  // becomes ✓ and "err:" becomes ✗ in the dialog.
  body = [](const std::string&, std::stop_token, out o) {
    o.line("PROBE|ok:Bild empfangen (34 KB)|err:Login abgelehnt (Code 5) - Access Code pruefen");
  };
  clickOn(*d, probe);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, "probe");
  const auto& asked = std::get<probeCfg>(started[0].second);
  EXPECT_EQ(asked.ip, "127.0.0.1");
  EXPECT_EQ(asked.code, "12345678");
  EXPECT_EQ(asked.serial, "01S00C000000001");
  EXPECT_EQ(asked.camType, tv::camKind::jpeg);
  const widget* busy = textStarting(*d, "Teste Kamera und Status");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->col, col::amber);
  // The worker may already be done, but its line is handled only once events are dispatched. Until
  // then the test counts as running, so this click must not start a second one, whatever the
  // threads' timing.
  clickOn(*d, probe);
  EXPECT_EQ(started.size(), 1u) << "one test at a time";
  ASSERT_TRUE(deliverUntil([&] { return textStarting(*d, "✓  Kamera: Bild empfangen (34 KB)") != nullptr; }));
  const widget* st = textStarting(*d, "✗  Status: Login abgelehnt (Code 5)");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->col, col::red);
  EXPECT_FALSE(consumers().probeWorker);

  // A worker that ends without a result, and one that hangs past 40 s.
  body = [](const std::string&, std::stop_token, out) {};
  clickOn(*d, probe);
  ASSERT_TRUE(deliverUntil([&] { return textStarting(*d, "✗  Kamera: Test ohne Ergebnis beendet") != nullptr; }));
  // This worker would sleep for 60 s but wakes when it is asked to stop, so ending it does not
  // hold up the test.
  body = [](const std::string&, std::stop_token ctx, out) { sleepCtx(ctx, 60s); };
  clickOn(*d, probe);
  ASSERT_TRUE(consumers().probeWorker);
  // 41 s on the engine's clock, just past the limit. settingsTick compares the times, gives the
  // worker up and shows the same text as for one that ended without a result.
  t += 41s;
  settingsTick();
  EXPECT_FALSE(consumers().probeWorker);
  EXPECT_TRUE(textStarting(*d, "✗  Kamera: Test ohne Ergebnis beendet"));
  EXPECT_FALSE(std::filesystem::exists(tvt::u8p(path))) << "the test stores nothing";
}

TEST_F(SettingsScreen, HomeAssistantEntitiesAreListedChosenAndSaved) {
  auto d = open(1);
  ASSERT_TRUE(d);
  auto in = inputs(*d);
  // From here on the name means the button and hides the fixture's load().
  widget& load = shown(*d, "haload");
  clickOn(*d, load);
  EXPECT_TRUE(textStarting(*d, "Adresse und Token von Home Assistant eintragen"));
  set(in[inHaIn], " http://ha.local:8123/ ");
  set(in[inHaToken], "hatoken");
  // Each entity line is kind, entity id and display name; the second camera's name is empty. HAOK
  // names the address that answered, and DONE ends the list.
  body = [](const std::string&, std::stop_token, out o) {
    for (const char* l : {"CAM|camera.werkstatt_p1s_camera|P1S Kamera", "CAM|camera.garage|", "IMG|image.x_titelbild|X",
                          "IMG|image.werkstatt_p1s_cover_image|P1S Titelbild", "HAOK|http://ha.local:8123|2", "DONE"})
      o.line(l);
  };
  clickOn(*d, load);
  ASSERT_EQ(kinds(), std::vector<std::string>{"halist"});
  const auto& list = std::get<haListCfg>(started[0].second);
  // The request uses the address without blanks and without the closing slash. The saved setting
  // loses only the blanks: further down it still ends in "8123/".
  EXPECT_EQ(list.ha.urls, std::vector<std::string>{"http://ha.local:8123"});
  EXPECT_EQ(list.ha.token, "hatoken");
  ASSERT_TRUE(deliverUntil([&] { return textStarting(*d, "✓  Verbunden über http://ha.local:8123") != nullptr; }));
  EXPECT_EQ(textStarting(*d, "✓  Verbunden")->text, "✓  Verbunden über http://ha.local:8123 – 2 Kamera(s), 2 Bild(er)");
  widget &cam = *find(*d, "hacam"), &cov = *find(*d, "hacov");
  EXPECT_EQ(cam.text, "P1S Kamera (camera.werkstatt_p1s_camera)") << "the first camera";
  // This is the second image in the list: it is chosen because its id shares werkstatt_p1s with
  // the camera, not because of its place.
  EXPECT_EQ(cov.text, "P1S Titelbild (image.werkstatt_p1s_cover_image)") << "the cover of that camera";
  clickOn(*d, *find(*d, "tab:0"));
  clickOn(*d, cam);
  // No display name came for this one, so its id stands in both places.
  EXPECT_EQ(cam.text, "camera.garage (camera.garage)");
  clickOn(*d, cam);
  EXPECT_EQ(cam.text, "– keine –");
  // The choice goes round: first camera, garage, none, and with this third click the first camera
  // again.
  clickOn(*d, cam);
  clickOn(*d, cov);
  // One click is enough here, as the chosen cover was the last image and "none" follows it.
  EXPECT_EQ(cov.text, "– keines –");
  clickOn(*d, *find(*d, "save"));
  EXPECT_EQ(s->cur().haCam, "camera.werkstatt_p1s_camera");
  EXPECT_EQ(s->cur().haCover, "");
  EXPECT_EQ(s->haIn, "http://ha.local:8123/");
  EXPECT_EQ(s->haToken, "hatoken");
  EXPECT_TRUE(store->get("HomeAssistant", "Token", "").starts_with("dpapi:"));
}

namespace {

// Text widgets of one page must not overlap, whatever font stands in for "Segoe UI".
void expectNoOverlap(dialog& d, int page) {
  // Page -1 marks widgets shown on every page, so they are compared with each page's own. The page
  // is passed in and need not be the current one.
  std::vector<const widget*> texts;
  for (const auto& w : d.ws)
    if (w.draw && !w.hide && !w.text.empty() && (w.page == -1 || w.page == page)) texts.push_back(&w);
  for (size_t i = 0; i < texts.size(); i++)
    for (size_t j = i + 1; j < texts.size(); j++) {
      const widget &a = *texts[i], &b = *texts[j];
      // Two boxes are apart if one ends before the other begins, across or down. Touching is
      // allowed: a box from 100 to 120 and one starting at 120 do not overlap.
      bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
      EXPECT_TRUE(apart) << d.title << " page " << page << ": \"" << a.text << "\" and \"" << b.text << "\"";
    }
}

// Paints into a picture off the screen: the surface is sized in pixels, while paint takes the
// logical size.
void keepPainted(dialog& d, const wchar_t* name) {
  tvt::surface sf(S(d.w), S(d.h));
  sf.draw([&](canvas& c) { d.paint(c, d.w, d.h); });
  sf.savePNG(tvt::artefactPath(name));
}

}  // namespace

TEST(HelpScreen, TwoPagesAScrollingChangelogAndEscape) {
  if (!haveDisplay()) GTEST_SKIP() << "needs the test run's X display";
  tvt::ensureGfx();
  dlgInit();
  helpShow();
  HWND h = ownDialog(L"Hilfe – Tarvolin");
  ASSERT_TRUE(h);
  auto help = dialogOf(h);
  helpShow();
  EXPECT_EQ(ownDialog(L"Hilfe – Tarvolin"), h) << "brought to the front, not built again";
  expectNoOverlap(*help, 0);
  expectNoOverlap(*help, 1);
  keepPainted(*help, L"help-page0.png");
  clickOn(*help, *find(*help, "tab:1"));
  keepPainted(*help, L"help-page1.png");
  // The common widgets stay in place below the longer page.
  const widget* ok = find(*help, "ok");
  ASSERT_TRUE(ok);
  // The lowest edge of any widget bound to a page. The common ones have page -1 and are left out,
  // since the OK button itself is among them.
  double longest = 0;
  for (const auto& w : help->ws)
    if (w.page >= 0) longest = std::max(longest, w.y + w.h);
  EXPECT_GT(ok->y, longest);
  EXPECT_EQ(find(*help, "page")->text, "Projektseite: github.com/tarvolin/tarvolin");

  clickOn(*help, *find(*help, "log"));
  HWND lh = ownDialog(L"Changelog – Tarvolin");
  ASSERT_TRUE(lh);
  EXPECT_EQ(GetWindow(lh, GW_OWNER), h) << "owned by the help dialog";
  auto log = dialogOf(lh);
  expectNoOverlap(*log, 0);
  RECT wa = workArea();
  // At least 40 logical units of the work area stay free; the 0.01 allows for rounding in the
  // division.
  EXPECT_LE(log->h, (wa.bottom - wa.top) / dpiScale - 40 + 0.01);
  ASSERT_GT(log->content, log->h) << "the whole history does not fit: it scrolls";
  keepPainted(*log, L"changelog.png");
  // The wheel's turn is in the high word, -120 for one notch towards the user. Three notches
  // scroll by 180, so one is worth 60; the cast to WORD keeps the negative value within its 16
  // bits.
  SendMessageW(lh, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120 * 3)), 0);
  EXPECT_DOUBLE_EQ(log->scroll, 180);
  keepPainted(*log, L"changelog-scrolled.png");
  EXPECT_TRUE(find(*log, "close")) << "the title row keeps its close button";
  // Far more turning than needed: scrolling stops where the end of the content meets the lower
  // edge of the window.
  for (int i = 0; i < 40; i++) SendMessageW(lh, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), 0);
  EXPECT_DOUBLE_EQ(log->scroll, log->content - log->h);
  clickOn(*log, *find(*log, "ok"));  // the button stays at the bottom
  EXPECT_FALSE(IsWindow(lh));

  clickOn(*help, *find(*help, "log"));
  lh = ownDialog(L"Changelog – Tarvolin");
  key(lh, VK_ESCAPE);
  EXPECT_FALSE(IsWindow(lh)) << "Escape closes the changelog";
  EXPECT_TRUE(IsWindow(h)) << "and leaves the help open";
  clickOn(*help, *find(*help, "log"));
  key(h, VK_ESCAPE);
  EXPECT_FALSE(IsWindow(h));
  // With an empty title any dialog window of this thread would be found, so none of them is left.
  EXPECT_FALSE(ownDialog(L"")) << "closing the help also closes the changelog";
}

namespace {

// Every page of the dialog painted at its full height (nothing scrolled away): the texts that do not fit.
std::vector<std::string> cutTexts(dialog& d) {
  std::vector<std::string> cut;
  const int was = d.page;
  // A content height of 0 means that the dialog does not scroll and its own height is the full
  // one.
  const double shownH = d.h, full = d.content > 0 ? d.content : d.h;
  // With practically no limit on the height the window's size takes in the whole content. It is
  // put back below, because callers go on to check the dialog as shown.
  d.fit(full, 1e9);
  // A dialog without tabs has nTabs 0 and is still painted once.
  for (int p = 0; p < std::max(1, d.nTabs); p++) {
    d.page = p;
    tvt::surface sf(S(d.w), S(d.h));
    sf.draw([&](canvas& c) {
      c.cut = &cut;
      d.paint(c, d.w, d.h);
    });
  }
  d.page = was;
  d.fit(full, shownH);
  return cut;
}

// Empty for no texts, so comparing with "" passes, and a failure prints the texts concerned one to
// a line.
std::string joined(const std::vector<std::string>& texts) {
  std::string r;
  for (const auto& t : texts) r += "\n  \"" + t + "\"";
  return r;
}

// The dialog as it shows, on a work area as the test display's at this scale: within the work area, its
// buttons reachable without scrolling, every text whole; a picture of each page for the artefacts.
void expectFitsAndWhole(dialog& d, const wchar_t* name, std::initializer_list<const char*> buttons) {
  RECT wa = workArea(), r = windowRect(d.hwnd);
  std::printf("%s at %g: %ld px high on a work area of %ld px; without scrolling %d px\n", d.title.c_str(), dpiScale,
              r.bottom - r.top, wa.bottom - wa.top, S(d.content > 0 ? d.content : d.h));
  EXPECT_GE(r.top, wa.top) << d.title;
  EXPECT_LE(r.bottom, wa.bottom) << d.title << ": " << r.bottom - r.top << " px high";
  EXPECT_LE(r.right - r.left, wa.right - wa.left) << d.title;
  for (const char* id : buttons) {
    // A missing button ends only this function; the calling test goes on with its next dialog.
    const widget* b = find(d, id);
    ASSERT_TRUE(b) << id;
    // The centre of the button as scrolled at this moment must hit the button itself, so one under
    // another widget or outside the scrolled band fails.
    EXPECT_EQ(d.hit(b->x + b->w / 2, b->y + b->h / 2 - d.shift(*b)), b) << d.title << ": " << id;
    EXPECT_LE(b->y - d.shift(*b) + b->h, d.h) << d.title << ": " << id << " below the window";
  }
  EXPECT_EQ(joined(cutTexts(d)), "") << d.title << " at " << dpiScale;
  // The scale in percent for the file name, rounded to the nearest: 1.5 gives 150, so the first
  // settings page becomes settings-150-0.png.
  const int pct = int(dpiScale * 100 + 0.5), was = d.page;
  for (int p = 0; p < std::max(1, d.nTabs); p++) {
    d.setPage(p);
    tvt::surface sf(S(d.w), S(d.h));
    sf.draw([&](canvas& c) { d.paint(c, d.w, d.h); });
    sf.savePNG(
        tvt::artefactPath(std::wstring(name) + L"-" + std::to_wstring(pct) + L"-" + std::to_wstring(p) + L".png"));
  }
  d.setPage(was);
}

}  // namespace

TEST_F(SettingsScreen, EveryDialogFitsWithItsButtonsAndWholeTextsAtEveryScale) {
  s->token = "tok";
  s->email = "jemand.mit.langer.adresse@example.com";
  e->clAuthBad = true;
  const double screenScale = dpiScale;
  for (double scale : {1.0, 1.5, 2.0}) {
    // Set before any dialog of this round is built, so that layout, fonts and window size all come
    // from the new scale.
    setScale(scale);
    SCOPED_TRACE(scale);
    auto d = open();
    ASSERT_TRUE(d);
    expectFitsAndWhole(*d, L"settings", {"save", "cancel", "tab:0", "tab:1", "tab:2"});
    loginShow();
    auto login = dialogOf(ownDialog(L"Bambu-Konto – Tarvolin"));
    ASSERT_TRUE(login);
    expectFitsAndWhole(*login, L"login", {"login", "close2"});
    settingsDestroy();
    helpShow();
    auto help = dialogOf(ownDialog(L"Hilfe – Tarvolin"));
    ASSERT_TRUE(help);
    expectFitsAndWhole(*help, L"help", {"ok", "log", "tab:0", "tab:1"});
    clickOn(*help, *find(*help, "log"));
    auto log = dialogOf(ownDialog(L"Changelog – Tarvolin"));
    ASSERT_TRUE(log);
    expectFitsAndWhole(*log, L"changelog", {"ok"});
    helpClose();
  }
  setScale(screenScale);
}

// At 200 % the settings dialog scrolls: Tab and Shift+Tab reach every entry field of each tab, also one
// scrolled out of view, which comes wholly into view with the focus.
TEST_F(SettingsScreen, TabBringsAFieldScrolledOutOfViewIntoIt) {
  const double screenScale = dpiScale;
  setScale(2.0);
  auto d = open();
  ASSERT_TRUE(d);
  ASSERT_GT(d->content, d->h) << "this scale must scroll the dialog";
  // A posted key message does not change the keyboard state, so Shift is set in this thread's own
  // table; the high bit, 0x80, means held down.
  auto shiftDown = [](bool down) {
    BYTE k[256];
    GetKeyboardState(k);
    k[VK_SHIFT] = down ? 0x80 : 0;
    SetKeyboardState(k);
  };
  double furthest = 0;
  for (int p = 0; p < d->nTabs; p++) {
    clickOn(*d, *find(*d, "tab:" + std::to_string(p)));
    std::vector<widget*> in;
    for (auto& w : d->ws)
      if (w.input() && d->visible(w)) in.push_back(&w);
    // The focus starts on the dialog itself, so the first Tab has to lead to the page's first
    // field.
    SetFocus(d->hwnd);
    // From the dialog itself round the page and once more to the first; then back round to it.
    std::vector<widget*> order(in);
    // With three fields A, B, C the expected order is A B C A and then C B A: once round forwards,
    // then back from the first field to the last and up again.
    order.push_back(in.front());
    for (auto it = in.rbegin(); it != in.rend(); ++it) order.push_back(*it);
    for (size_t i = 0; i < order.size(); i++) {
      const widget& want = *order[i];
      // Step in.size() is still forwards, the wrap to the first field. Only the steps after it
      // hold Shift: with three fields these are steps 4 to 6.
      const bool back = i > in.size();
      shiftDown(back);
      HWND f = GetFocus();
      // GetFocus is null while no window of this thread has the focus; the key then goes to the
      // dialog.
      key(f ? f : d->hwnd, VK_TAB);
      HWND e = static_cast<HWND>(want.edit);
      SCOPED_TRACE(testing::Message() << "tab " << p << ", step " << i << (back ? " back" : "") << ": field at y "
                                      << want.y << ", scrolled by " << d->scroll);
      EXPECT_EQ(GetFocus(), e);
      EXPECT_TRUE(IsWindowVisible(e));
      // A field outside the scrolling part never moves, so the band's limits do not apply to it.
      if (!d->scrolled(want)) continue;
      RECT r{};
      GetWindowRect(e, &r);
      MapWindowPoints(nullptr, d->hwnd, reinterpret_cast<POINT*>(&r), 2);
      // The control's edges are compared in pixels of the dialog's client area; both must lie in
      // the band, so a field that is partly cut off fails.
      EXPECT_GE(r.top, S(d->scrollFrom)) << "above the band";
      EXPECT_LE(r.bottom, S(d->bandEnd())) << "below the band";
      furthest = std::max(furthest, d->scroll);
      if (&want == in.back() && !back) keepPainted(*d, (L"settings-tab-" + std::to_wstring(p) + L".png").c_str());
    }
  }
  // The key state belongs to the thread and would otherwise stay down for the tests that follow.
  shiftDown(false);
  EXPECT_GT(furthest, 0) << "no field was out of view: the test proves nothing";
  settingsDestroy();
  setScale(screenScale);
}

TEST_F(SettingsScreen, NoTextOverlapsOnAnyTab) {
  settings& l = *s;
  // Set before the dialog is built, as its labels are compared with the texts and sizes they are
  // given then.
  l.token = "tok";
  l.email = "jemand.mit.langer.adresse@example.com";
  e->clAuthBad = true;
  auto d = open();
  ASSERT_TRUE(d);
  for (int p = 0; p < 3; p++) expectNoOverlap(*d, p);
}
