#pragma once
// The application of a helper process that is not a renderer: nothing to add.

#include "client/browsermanager/ClientApp.h"

namespace Browser {

class ClientAppOther : public ClientApp {
public:
    ClientAppOther() = default;

private:
    IMPLEMENT_REFCOUNTING(ClientAppOther);
};

}  // namespace Browser
