/*
 * Looks the messenger up through the current AppServices on every call.
 */
#include "app/utils/app_messenger.h"

#include "app/services/app_services.h"

norvi::channel::Messenger& AppMessenger::instance() {
    return AppServices::current().messenger();
}
