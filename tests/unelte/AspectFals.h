/*
 * Holds a dark flag that `pune` stores before emitting `schimbat`, even for an unchanged value.
 */
#pragma once

#include "Platforma/Aspect.h"

// An appearance the test switches.
class AspectFals final : public Platforma::Aspect {
public:
    bool intunecat() const override { return intunecat_; }
    void pune(bool intunecat) {
        intunecat_ = intunecat;
        emit schimbat();
    }

private:
    bool intunecat_ = false;
};
