// The thin Windows layer: text conversion, menus, the process and single-instance checks.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/win32.h"

using namespace tv;

// The tests call the wrappers on real Windows objects (menus, mutexes, a window, the running
// process) and read the result back, mostly through the plain API. Text is UTF-8 on the program's
// side and UTF-16 on the system's, so several checks cross that border in both directions. Each
// test makes and releases its own objects.
TEST(Win32, TextCrossesAsUtf16) {
  EXPECT_EQ(u16("Größe ▾"), L"Größe ▾");
  EXPECT_EQ(u16(std::string("a\0b", 3)), L"ab") << "NUL characters are dropped";
  EXPECT_EQ(u8(L"läuft …"), "läuft …");
  EXPECT_EQ(u8(u16("")), "");

  // A tip of exactly 128 units in a 128-unit field: 127 units and a zero.
  wchar_t tip[128];
  copyU16(tip, std::string(128, 'x'));
  EXPECT_EQ(std::wstring(tip), std::wstring(127, L'x'));
  // The field still holds 127 x, so reading back just "kurz" shows that a zero was written after
  // the fourth unit.
  copyU16(tip, "kurz");
  EXPECT_EQ(std::wstring(tip), L"kurz");
}

TEST(Win32, MenusWithSeparatorsAndSubmenus) {
  std::vector<menuItem> items = {
      {1, "Snapshot speichern\tS", false, {}},
      {77, "", true, {}},  // empty text: a separator whatever its id
      {0, "Größe", false, {{6, "Klein\t1", false, {}}, {7, "Mittel\t2", true, {}}}},
  };
  HMENU m = buildMenu(items);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetMenuItemCount(m), 3);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_ID;
  // TRUE looks the item up by position, so the check does not depend on whether the separator kept
  // its id 77.
  ASSERT_TRUE(GetMenuItemInfoW(m, 1, TRUE, &info));
  EXPECT_TRUE(info.fType & MFT_SEPARATOR);
  HMENU sub = GetSubMenu(m, 2);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(GetMenuItemCount(sub), 2);
  EXPECT_EQ(GetMenuState(sub, 7, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
  EXPECT_EQ(GetMenuState(sub, 6, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // Destroying the menu destroys its submenus too, so sub is not released separately.
  DestroyMenu(m);
}

TEST(Win32, ProcessNamesMatchIgnoringCase) {
  std::string self = exePath();
  std::string name = self.substr(self.find_last_of("\\/") + 1);
  ASSERT_FALSE(name.empty());
  std::string upper = name;
  for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(processRunning(name));
  EXPECT_TRUE(processRunning(upper));
  EXPECT_FALSE(processRunning("bambu-studio-gibt-es-hier-nicht.exe"));
}

TEST(Win32, MutexHeldEvenWhereAccessIsDenied) {
  const std::string open = "Tarvolin_Test_Open_" + std::to_string(GetCurrentProcessId());
  const std::string denied = "Tarvolin_Test_Denied_" + std::to_string(GetCurrentProcessId());
  EXPECT_FALSE(mutexHeld(open));
  HANDLE a = CreateMutexW(nullptr, FALSE, up(open));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(mutexHeld(open));

  // An empty access list, as a normal start sees the object of a copy running as administrator.
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ACL acl;
  InitializeAcl(&acl, sizeof acl, ACL_REVISION);
  // A list that is present but empty grants nobody access, whereas a null list would grant it to
  // everyone.
  SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE);
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  HANDLE b = CreateMutexW(&sa, FALSE, up(denied));
  ASSERT_NE(b, nullptr);
  // Checks the setup first: an ordinary open fails with access denied, not with "not found", so a
  // null handle alone does not mean that the mutex is free.
  ASSERT_EQ(OpenMutexW(MUTEX_MODIFY_STATE, FALSE, up(denied)), nullptr);
  ASSERT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(mutexHeld(denied));
  CloseHandle(a);
  CloseHandle(b);
  // The mutex goes away with its last handle, so this would also fail if mutexHeld had left one
  // open.
  EXPECT_FALSE(mutexHeld(open));
}

TEST(Win32, WorkAreaAndOpacity) {
  RECT r = workArea();
  EXPECT_GT(r.right, r.left);
  EXPECT_GT(r.bottom, r.top);
  HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, hInstance(), nullptr);
  ASSERT_NE(w, nullptr);
  setAlpha(w, 200);
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED);
  // 255 is fully opaque, and the layered style that 200 needed is taken off again.
  setAlpha(w, 255);
  EXPECT_FALSE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED);
  setText(w, "Tarvolin – 42 %");
  EXPECT_EQ(getText(w), "Tarvolin – 42 %");
  DestroyWindow(w);
}
