// The executable's entry: the program logic lives in src/app.
#include "app/main_job.h"

int main(int argc, char** argv)
{
  return qv::RunProgram(argc, argv);
}
