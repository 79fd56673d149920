/*
 * Calls registerScene on five controllers in turn, each entering its own scene; a further transfer
 * controller needs its include and its call added here to be registered along with them.
 */
#include "app/screens/transfer/BWTransferScenes.h"

#include "app/screens/transfer/BWConnectPCViewController.h"
#include "app/screens/transfer/BWReceiveProgressController.h"
#include "app/screens/transfer/BWReceiverScanController.h"
#include "app/screens/transfer/BWScanReceiverController.h"
#include "app/screens/transfer/BWSendProgressController.h"

void BWRegisterTransferScreens() {
  BWScanReceiverController::registerScene();
  BWSendProgressController::registerScene();
  BWReceiverScanController::registerScene();
  BWReceiveProgressController::registerScene();
  BWConnectPCViewController::registerScene();
}
