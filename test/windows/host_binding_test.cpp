// resolveHostModule as the binder calls it: which notifications and library
// names it acts on, and which module it hands back with and without a
// libnode.dll in the process.
#include "addon/host_binding.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel_native {
namespace {

HMODULE resolve(unsigned notification, const char* library) {
    DelayLoadInfo info{};
    info.cb = sizeof(info);
    info.szDll = library;
    return reinterpret_cast<HMODULE>(resolveHostModule(notification, &info));
}

// libnode_stand_in/libnode.dll beside this test program.
std::wstring standInLibnodePath() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"libnode_stand_in\\libnode.dll";
}

TEST(ResolveHostModule, GivesNothingForAnyOtherNotification) {
    const unsigned others[] = {dliStartProcessing, dliNotePreGetProcAddress, dliFailLoadLib,
                               dliFailGetProc, dliNoteEndProcessing};
    for (const unsigned notification : others) {
        EXPECT_EQ(resolve(notification, "node.exe"), nullptr) << "notification " << notification;
    }
}

TEST(ResolveHostModule, GivesNothingForAnyOtherLibrary) {
    const char* const others[] = {"kernel32.dll", "libnode.dll", "node.dll", "node", "node.exe.dll",
                                  "xnode.exe", "node.ex", "", "quorvel_driver.dll"};
    for (const char* library : others) {
        EXPECT_EQ(resolve(dliNotePreLoadLibrary, library), nullptr) << '"' << library << '"';
    }
    EXPECT_EQ(resolve(dliNotePreLoadLibrary, nullptr), nullptr);
    EXPECT_EQ(resolveHostModule(dliNotePreLoadLibrary, nullptr), nullptr);
}

TEST(ResolveHostModule, BindsNodeExeInAnyCaseToTheMainExecutableWithoutLibnode) {
    ASSERT_EQ(GetModuleHandleA("libnode.dll"), nullptr);
    const HMODULE mainExecutable = GetModuleHandleW(nullptr);
    for (const char* library : {"node.exe", "NODE.EXE", "Node.Exe", "nODE.eXe"}) {
        EXPECT_EQ(resolve(dliNotePreLoadLibrary, library), mainExecutable) << library;
    }
}

TEST(ResolveHostModule, BindsNodeExeToALoadedLibnodeAndBackOnceItIsGone) {
    ASSERT_EQ(GetModuleHandleA("libnode.dll"), nullptr);
    const HMODULE libnode = LoadLibraryW(standInLibnodePath().c_str());
    ASSERT_NE(libnode, nullptr) << "stand-in libnode.dll not loaded, error " << GetLastError();
    EXPECT_EQ(resolve(dliNotePreLoadLibrary, "node.exe"), libnode);
    EXPECT_EQ(resolve(dliNotePreLoadLibrary, "NODE.EXE"), libnode);
    // Still nothing for other names or notifications while it is loaded.
    EXPECT_EQ(resolve(dliNotePreLoadLibrary, "libnode.dll"), nullptr);
    EXPECT_EQ(resolve(dliNotePreGetProcAddress, "node.exe"), nullptr);
    // The hook takes no reference: one FreeLibrary unloads it.
    ASSERT_TRUE(FreeLibrary(libnode));
    EXPECT_EQ(GetModuleHandleA("libnode.dll"), nullptr);
    EXPECT_EQ(resolve(dliNotePreLoadLibrary, "node.exe"), GetModuleHandleW(nullptr));
}

}  // namespace
}  // namespace quorvel_native
