#include "app/Unit1.h"
#include "platform/ui/Application.h"

int main() {
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
    return 0;
}
