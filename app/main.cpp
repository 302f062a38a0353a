#include "Application.h"
#include "Unit1.h"

int main() {
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
    return 0;
}
