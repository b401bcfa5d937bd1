/*
 * Builds the application object and returns Run's result as exit code.
 */
#include "app/ravex_tool_app.h"

int main(int argc, char** argv) {
    ravex::app::CRavexToolApp app(argc, argv);
    return app.Run();
}
