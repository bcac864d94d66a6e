// A program that says `using namespace std;` and includes the broker's headers keeps both sets of
// names: the broker's are in the namespace orvel, so the parameter types list, empty, global and
// reference never meet std::list and the like.
#include <gtest/gtest.h>

#include <list>
#include <string>

using namespace std;

#include "AddServer.h"
#include "Application.h"
#include "BrokerForms.h"
#include "ByteBuffer.h"
#include "Clock.h"
#include "Component.h"
#include "Cursor.h"
#include "Exceptions.h"
#include "fDebugInfo.h"
#include "FormHooks.h"
#include "FormSupport.h"
#include "frmSignonMessage.h"
#include "fRPCBErrMsg.h"
#include "fSgnonDlg.h"
#include "Hash.h"
#include "HelpFile.h"
#include "Loginfrm.h"
#include "MessageBox.h"
#include "MFunStr.h"
#include "ProgramGuard.h"
#include "ProgramIcon.h"
#include "ProgramStart.h"
#include "PZKRich20.h"
#include "Pzkut1.h"
#include "Pzkut1Ini.h"
#include "Rpcconf1.h"
#include "RpcNet.h"
#include "RpcSLogin.h"
#include "SelDiv.h"
#include "SelDivForm.h"
#include "Sgnoncnf.h"
#include "SignonBroker.h"
#include "SplOrvel.h"
#include "StringList.h"
#include "TransportTrace.h"
#include "Trpcb.h"
#include "TrpcbError.h"
#include "TrpcbParams.h"
#include "VCEdit.h"
#include "WidgetPlatform.h"
#include "Wsockc.h"
#include "WsockcReply.h"
#include "WsockcRequest.h"
#include "WsockcSocket.h"
#include "WsockcTls.h"

namespace {

TEST(StdNames, StandardListAndBrokerParameterTypesSideBySide) {
    list<orvel::TParamType> types{orvel::literal, orvel::reference, orvel::list, orvel::global, orvel::empty,
                                  orvel::stream, orvel::undefined};
    std::list<int> values;
    for (orvel::TParamType t : types) values.push_back(t);
    EXPECT_EQ(values, (list<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(empty(std::string()));  // std::empty, unqualified

    orvel::TParams params(nullptr);
    params[0].PType = orvel::list;
    params[0].Mult().SetFMultiple("1", "a");
    EXPECT_EQ(params[0].PType, orvel::list);
    EXPECT_EQ(params[0].Mult().GetCount(), 1);
}

}  // namespace
