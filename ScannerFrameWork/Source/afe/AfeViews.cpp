/*
 * Generates the member functions of the four front-end views by expanding each chip's table
 * through one macro, so a table row supplies both declaration and body.
 */
#include "afe/AfeViews.h"

CWM8199::CWM8199() = default;
CWM8199::~CWM8199() = default;

// The row's last entry picks the bodies: SETGET yields a setter and a getter.
#define QUENLOR_FIELD(...) QUENLOR_AFE_FIELD_DEFINE(CWM8199, __VA_ARGS__)
#include "afe/maps/WM8199.def"

CAD9826::CAD9826() = default;
CAD9826::~CAD9826() = default;

#define QUENLOR_FIELD(...) QUENLOR_AFE_FIELD_DEFINE(CAD9826, __VA_ARGS__)
#include "afe/maps/AD9826.def"

CES8140::CES8140() = default;
CES8140::~CES8140() = default;

#define QUENLOR_FIELD(...) QUENLOR_AFE_FIELD_DEFINE(CES8140, __VA_ARGS__)
#include "afe/maps/ES8140.def"

CHT82V36::CHT82V36() = default;
CHT82V36::~CHT82V36() = default;

#define QUENLOR_FIELD(...) QUENLOR_AFE_FIELD_DEFINE(CHT82V36, __VA_ARGS__)
#include "afe/maps/HT82V36.def"
