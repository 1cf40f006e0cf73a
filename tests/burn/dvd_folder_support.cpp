// The DVD folders the production tests author are the discs these tests put on images.
#include "production/ifo_fixture_support.cpp"
