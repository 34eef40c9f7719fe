/*
 * Defines the module root's constructors, assignment and virtual destructor out of line, none of
 * them touching any state.
 */
#include "commlib/FacadeBase.h"

CFacadeBase::CFacadeBase() = default;

CFacadeBase::CFacadeBase(const CFacadeBase&) {}

CFacadeBase& CFacadeBase::operator=(const CFacadeBase&) {
    return *this;
}

CFacadeBase::~CFacadeBase() = default;
