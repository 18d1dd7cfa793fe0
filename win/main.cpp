// The tool's windows on the Win32 API: the main window and, hidden until
// "Target" shows it, the target data window.
#include "Unit1.h"
#include "controls.h"
#include "workflow/tool.h"

#include <commctrl.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);

    const std::string outputFolder = arvelin::workflow::defaultOutputFolder();
    arvelin::workflow::prepareOutputFolder(outputFolder);
    {
        arvelin::win::TForm1 form1(outputFolder, arvelin::workflow::defaultDsnPath());
        form1.show();
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) arvelin::win::dispatch(message);
    }
    return 0;
}
