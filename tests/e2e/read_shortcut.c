/* Prints what a Windows shortcut (.lnk) starts, as the shell reads it, one "key=value" line each
   in UTF-8: target, arguments, workdir, icon (location and index).
     read_shortcut.exe FILE.lnk
   Exits with 1 when the shortcut cannot be read. */
#define COBJMACROS
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <stdio.h>
#include <stdlib.h>

static void print_line(const char* key, const wchar_t* value) {
  char utf8[4 * MAX_PATH + 1];
  int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, (int)sizeof utf8, NULL, NULL);
  printf("%s=%s\n", key, n > 0 ? utf8 : "");
}

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 2) {
    fprintf(stderr, "usage: read_shortcut FILE.lnk\n");
    return 2;
  }
  if (FAILED(CoInitialize(NULL))) return 1;
  IShellLinkW* link = NULL;
  IPersistFile* file = NULL;
  int status = 1;
  if (SUCCEEDED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW,
                                 (void**)&link)) &&
      SUCCEEDED(IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void**)&file)) &&
      SUCCEEDED(IPersistFile_Load(file, argv[1], STGM_READ))) {
    wchar_t text[MAX_PATH + 1];
    int index = 0;
    WIN32_FIND_DATAW found;
    status = 0;
    if (SUCCEEDED(IShellLinkW_GetPath(link, text, MAX_PATH, &found, SLGP_RAWPATH))) {
      print_line("target", text);
    } else {
      status = 1;
    }
    if (SUCCEEDED(IShellLinkW_GetArguments(link, text, MAX_PATH))) print_line("arguments", text);
    if (SUCCEEDED(IShellLinkW_GetWorkingDirectory(link, text, MAX_PATH))) {
      print_line("workdir", text);
    }
    if (SUCCEEDED(IShellLinkW_GetIconLocation(link, text, MAX_PATH, &index))) {
      print_line("icon", text);
      printf("icon_index=%d\n", index);
    }
  } else {
    fprintf(stderr, "read_shortcut: cannot read the shortcut\n");
  }
  if (file) IPersistFile_Release(file);
  if (link) IShellLinkW_Release(link);
  CoUninitialize();
  LocalFree(argv);
  return status;
}
